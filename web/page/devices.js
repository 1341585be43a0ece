// The device list: one page of /api/devices at a time, asked for again every 2 s and
// written in place, so a site of 65,000 devices never sends them all.
"use strict";

const PageSize = 100;
const RefreshMs = 2000;
const state = { sort: "ip", order: "asc", filter: "", offset: 0, total: 0, asked: 0 };

// The link to a device's own page.
function deviceHref(device) {
  const query = device.key !== undefined ? { key: device.key } : { ip: device.ip };
  return "/device.html?" + new URLSearchParams(query).toString();
}

// The share of the volume limit used this billing period, with the 80 % and 100 %
// marks of the window's messages.
function limitCell(row, limit) {
  const td = Vexal.cell(row, null, "limit");
  if (!limit) {
    td.textContent = "–";
    return;
  }
  const share = limit.octets > 0 ? limit.use / limit.octets : 0;
  const meter = Vexal.element("meter");
  meter.min = 0;
  meter.max = 1;
  meter.low = 0.8;
  meter.high = 0.999;
  meter.optimum = 0;
  meter.value = Math.min(share, 1);
  td.append(meter, " ", Vexal.percent(share));
  td.title = Vexal.useOfLimit(limit.use, limit.octets) + " in diesem Abrechnungszeitraum";
  if (share >= 1) td.classList.add("over");
  else if (share >= 0.8) td.classList.add("near");
}

function show(answer) {
  state.total = answer.total;
  const rows = [];
  for (const device of answer.devices) {
    const row = document.createElement("tr");
    const name = Vexal.cell(row);
    const link = Vexal.element("a", device.name || "(ohne Namen)");
    link.href = deviceHref(device);
    name.appendChild(link);
    Vexal.cell(row, device.ip);
    Vexal.cell(row, String(device.ipv6.length), "number").title = device.ipv6.join("\n");
    Vexal.cell(row, device.mac);
    Vexal.cell(row, device.interface);
    Vexal.cell(row, device.online ? "online" : "offline", device.online ? "online" : "offline");
    Vexal.cell(row, Vexal.megabytes(device.today), "number");
    Vexal.cell(row, Vexal.megabytes(device.month), "number");
    Vexal.cell(row, Vexal.megabytes(device.upload), "number upload");
    Vexal.cell(row, Vexal.megabytes(device.download), "number download");
    Vexal.cell(row, Vexal.megabytes(device.upload + device.download), "number total");
    limitCell(row, device.limit);
    rows.push(row);
  }
  document.querySelector("#devices tbody").replaceChildren(...rows);
  const last = Math.min(state.offset + answer.devices.length, state.total);
  document.getElementById("count").textContent = state.total + " Geräte";
  if (answer.period) {
    document.getElementById("period").textContent = "Abrechnungszeitraum " + Vexal.germanDate(answer.period.from)
      + " bis " + Vexal.germanDate(answer.period.to);
  }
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
  // Answers may come back out of order while the filter is typed: only the last counts.
  const asked = ++state.asked;
  try {
    const answer = await Vexal.json("/api/devices?" + query.toString());
    if (asked !== state.asked) return;
    show(answer);
    Vexal.problem("");
  } catch (error) {
    Vexal.problem("Keine Antwort vom Zähler: " + error.message);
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
