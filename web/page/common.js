// What every page of the collector shares: numbers in the German form, asking the
// collector for JSON, elements filled with text only, and the login. Every value from
// the collector goes into a page as text (textContent), never as markup: names, MACs and
// interfaces come from the LAN and the name list.
"use strict";

const Vexal = (() => {
  const megabyteForm = new Intl.NumberFormat("de-DE", { minimumFractionDigits: 3, maximumFractionDigits: 3 });
  const shareForm = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 0 });
  const gigabyteForm = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 3 });
  const TokenKey = "vexal-token";

  // Octets as megabytes (2^20), three decimals, as the window shows them.
  function megabytes(octets) {
    return octets === null || octets === undefined ? "–" : megabyteForm.format(octets / 1048576);
  }

  function gigabytes(octets) {
    return gigabyteForm.format(octets / 1073741824);
  }

  // A use and its limit in the limit's unit: "8,2 von 10 GB", or in MB for a limit
  // below a gigabyte.
  function useOfLimit(use, limit) {
    if (limit >= 1073741824) return gigabytes(use) + " von " + gigabytes(limit) + " GB";
    return gigabyteForm.format(use / 1048576) + " von " + gigabyteForm.format(limit / 1048576) + " MB";
  }

  function percent(share) {
    return shareForm.format(share * 100) + " %";
  }

  // A new element with a text (never markup) and an optional class.
  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (className) node.className = className;
    return node;
  }

  function cell(row, text, className) {
    const td = element("td", text, className);
    row.appendChild(td);
    return td;
  }

  // YYYY-MM-DD as DD.MM.YYYY.
  function germanDate(date) {
    const [year, month, day] = String(date).split("-");
    return day + "." + month + "." + year;
  }

  async function json(path) {
    const response = await fetch(path, { cache: "no-store", credentials: "same-origin" });
    if (!response.ok) throw new Error((await response.text()) || response.statusText);
    return response.json();
  }

  function problem(text) {
    const line = document.getElementById("problem");
    if (line) line.textContent = text || "";
  }

  // The write token of the login lives as long as the browser tab: a new tab logs in
  // anew. The session cookie is HttpOnly; the token proves the request comes from a page
  // of the collector (a foreign site cannot read it).
  function token() {
    return sessionStorage.getItem(TokenKey) || "";
  }

  async function post(path, fields) {
    const response = await fetch(path, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded", "X-Vexal-Token": token() },
      body: new URLSearchParams(fields).toString(),
    });
    const text = await response.text();
    return { ok: response.ok, status: response.status, text };
  }

  const loginListeners = [];
  let loggedIn = false;

  function isLoggedIn() {
    return loggedIn;
  }

  function onLoginChange(listener) {
    loginListeners.push(listener);
  }

  function setLoggedIn(value) {
    loggedIn = value;
    const box = document.getElementById("login");
    if (box) {
      box.querySelector(".when-out").hidden = value;
      box.querySelector(".when-in").hidden = !value;
    }
    for (const listener of loginListeners) listener(value);
  }

  const Pages = [["/", "Geräte", "devices"], ["/routers.html", "Router", "routers"], ["/report.html", "Bericht", "report"]];

  // The head of every page: the program's name, the pages, and the login box (shown
  // only when the collector has a web login set up).
  function buildHeader() {
    const header = document.querySelector("header");
    header.replaceChildren(element("h1", "Vexal Capture"));
    const nav = element("nav");
    for (const [href, text, page] of Pages) {
      const link = element("a", text);
      link.href = href;
      if (document.body.dataset.page === page) link.setAttribute("aria-current", "page");
      nav.appendChild(link);
    }
    header.appendChild(nav);
    const box = element("div");
    box.id = "login";
    box.hidden = true;
    const form = element("form", null, "when-out");
    const user = element("input");
    user.name = "user";
    user.autocomplete = "username";
    user.placeholder = "Benutzer";
    user.setAttribute("aria-label", "Benutzer");
    const password = element("input");
    password.name = "password";
    password.type = "password";
    password.autocomplete = "current-password";
    password.placeholder = "Passwort";
    password.setAttribute("aria-label", "Passwort");
    const submit = element("button", "Anmelden");
    submit.type = "submit";
    form.append(user, password, submit, element("span", null, "said"));
    const out = element("div", null, "when-in");
    const logout = element("button", "Abmelden", "logout");
    logout.type = "button";
    out.append(element("span", "Angemeldet"), logout);
    box.append(form, out);
    header.appendChild(box);
    return box;
  }

  // The login: user and password, or a logout button once logged in.
  async function startLogin() {
    const box = buildHeader();
    let session = { login: false, active: false };
    try {
      session = await json("/api/session");
    } catch (error) {
      // Without an answer the page stays read-only.
    }
    box.hidden = !session.login;
    if (!session.active) sessionStorage.removeItem(TokenKey);
    setLoggedIn(session.active && token() !== "");
    const form = box.querySelector("form");
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const answer = await post("/api/login", { user: form.user.value, password: form.password.value });
      const said = box.querySelector(".said");
      if (!answer.ok) {
        said.textContent = answer.text;
        return;
      }
      sessionStorage.setItem(TokenKey, JSON.parse(answer.text).token);
      form.password.value = "";
      said.textContent = "";
      setLoggedIn(true);
    });
    box.querySelector(".logout").addEventListener("click", async () => {
      await post("/api/logout", {});
      sessionStorage.removeItem(TokenKey);
      setLoggedIn(false);
    });
  }

  document.addEventListener("DOMContentLoaded", startLogin);

  return {
    megabytes, gigabytes, useOfLimit, percent, element, cell, germanDate, json, post, problem,
    isLoggedIn, onLoginChange,
  };
})();
