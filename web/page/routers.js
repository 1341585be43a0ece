// The routers that send flows, and the octets per remote port of the last 10 s (what
// the window's port charts show), asked for again every 2 s.
"use strict";

const RefreshMs = 2000;

function portTable(caption, ports, className) {
  const table = Vexal.element("table", null, "ports");
  table.appendChild(Vexal.element("caption", caption));
  const head = document.createElement("tr");
  head.append(Vexal.element("th", "Port"), Vexal.element("th", "MB", "number"));
  table.appendChild(Vexal.element("thead")).appendChild(head);
  const body = table.appendChild(Vexal.element("tbody"));
  for (const port of ports) {
    const row = document.createElement("tr");
    Vexal.cell(row, String(port.port));
    Vexal.cell(row, Vexal.megabytes(port.octets), "number " + className);
    body.appendChild(row);
  }
  if (ports.length === 0) {
    const row = document.createElement("tr");
    Vexal.cell(row, "–");
    Vexal.cell(row, "");
    body.appendChild(row);
  }
  return table;
}

function show(answer) {
  const rows = [];
  const ports = [];
  for (const router of answer.routers) {
    const row = document.createElement("tr");
    Vexal.cell(row, router.ip);
    Vexal.cell(row, router.sequence, "number");
    Vexal.cell(row, router.records, "number");
    Vexal.cell(row, router.loss, "number");
    Vexal.cell(row, router.lastFlow);
    Vexal.cell(row, Vexal.megabytes(router.upload), "number upload");
    Vexal.cell(row, Vexal.megabytes(router.download), "number download");
    rows.push(row);
    const group = Vexal.element("div", null, "port-group");
    group.appendChild(Vexal.element("h3", router.ip));
    group.append(portTable("Upload", router.ports.upload, "upload"),
      portTable("Download", router.ports.download, "download"));
    ports.push(group);
  }
  document.querySelector("#routers tbody").replaceChildren(...rows);
  document.getElementById("ports").replaceChildren(...ports);
}

async function refresh() {
  try {
    show(await Vexal.json("/api/routers"));
    Vexal.problem("");
  } catch (error) {
    Vexal.problem("Keine Antwort vom Zähler: " + error.message);
  }
}

document.addEventListener("DOMContentLoaded", () => {
  refresh();
  setInterval(refresh, RefreshMs);
});
