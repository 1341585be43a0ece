// The device list: one page of /api/devices at a time, asked for again every 2 s and
// written in place. Every value from the collector goes into the page as text
// (textContent), never as markup: names, MACs and interfaces come from the LAN.
"use strict";

const PageSize = 100;
const RefreshMs = 2000;
const state = { sort: "ip", order: "asc", filter: "", offset: 0, total: 0 };
const number = new Intl.NumberFormat("de-DE", { minimumFractionDigits: 3, maximumFractionDigits: 3 });

function megabytes(octets) {
  return number.format(octets / 1048576);
}

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function show(answer) {
  state.total = answer.total;
  const body = document.querySelector("#devices tbody");
  const rows = [];
  for (const device of answer.devices) {
    const row = document.createElement("tr");
    cell(row, device.name);
    cell(row, device.ip);
    cell(row, String(device.ipv6.length), "number").title = device.ipv6.join("\n");
    cell(row, device.mac);
    cell(row, device.interface);
    cell(row, device.online ? "online" : "offline", device.online ? "online" : "offline");
    cell(row, megabytes(device.upload), "number upload");
    cell(row, megabytes(device.download), "number download");
    rows.push(row);
  }
  body.replaceChildren(...rows);
  const last = Math.min(state.offset + answer.devices.length, state.total);
  document.getElementById("count").textContent = state.total + " Geräte";
  document.getElementById("page").textContent =
    state.total === 0 ? "" : (state.offset + 1) + "–" + last + " von " + state.total;
  document.getElementById("previous").disabled = state.offset === 0;
  document.getElementById("next").disabled = last >= state.total;
  for (const th of document.querySelectorAll("th[data-sort]")) {
    if (th.dataset.sort === state.sort) th.setAttribute("aria-sort", state.order === "asc" ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
}

async function refresh() {
  const query = new URLSearchParams({
    sort: state.sort, order: state.order, filter: state.filter,
    offset: String(state.offset), count: String(PageSize),
  });
  try {
    const response = await fetch("/api/devices?" + query.toString(), { cache: "no-store" });
    if (!response.ok) throw new Error(await response.text());
    show(await response.json());
    document.getElementById("problem").textContent = "";
  } catch (error) {
    document.getElementById("problem").textContent = "Keine Antwort vom Zähler: " + error.message;
  }
}

function start() {
  for (const th of document.querySelectorAll("th[data-sort]")) {
    th.addEventListener("click", () => {
      state.order = state.sort === th.dataset.sort && state.order === "asc" ? "desc" : "asc";
      state.sort = th.dataset.sort;
      refresh();
    });
  }
  document.getElementById("filter").addEventListener("input", (event) => {
    state.filter = event.target.value;
    state.offset = 0;
    refresh();
  });
  document.getElementById("previous").addEventListener("click", () => {
    state.offset = Math.max(0, state.offset - PageSize);
    refresh();
  });
  document.getElementById("next").addEventListener("click", () => {
    state.offset += PageSize;
    refresh();
  });
  refresh();
  setInterval(refresh, RefreshMs);
}

document.addEventListener("DOMContentLoaded", start);
