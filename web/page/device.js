// One device: what it counted, its volume limit in this billing period, and its traffic
// per hour, day and billing period as charts and tables (newest first). Asked for again
// every few seconds; the charts are updated in place.
"use strict";

const RefreshMs = 3000;
const Upload = "#0000ff";
const Download = "#008000";
const charts = {};
let device = null;

// Which device: ?key=... or ?ip=... as the device list links it.
function deviceQuery() {
  const given = new URLSearchParams(location.search);
  const query = new URLSearchParams();
  for (const name of ["key", "ip"]) if (given.has(name)) query.set(name, given.get(name));
  return query.toString();
}

function fact(list, term, value) {
  list.append(Vexal.element("dt", term), Vexal.element("dd", value));
}

function showFacts(shown, period) {
  document.getElementById("title").textContent = shown.name || shown.ip || shown.mac;
  document.title = "Vexal Capture – " + (shown.name || shown.ip || shown.mac);
  const list = document.getElementById("facts");
  list.replaceChildren();
  fact(list, "Name", shown.name);
  fact(list, "IPv4", shown.ip);
  fact(list, "IPv6", shown.ipv6.length ? shown.ipv6.join(", ") : "–");
  fact(list, "MAC", shown.mac);
  fact(list, "Schnittstelle", shown.interface);
  fact(list, "Status", shown.online ? "online" : "offline");
  fact(list, "Heute", Vexal.megabytes(shown.today) + " MB");
  const span = period ? " (Abrechnungszeitraum " + Vexal.germanDate(period.from) + " bis "
    + Vexal.germanDate(period.to) + ")" : "";
  fact(list, "Monat", Vexal.megabytes(shown.month) + " MB" + span);
  fact(list, "Upload gesamt", Vexal.megabytes(shown.upload) + " MB");
  fact(list, "Download gesamt", Vexal.megabytes(shown.download) + " MB");
}

function showLimit(limit, marks) {
  const use = document.getElementById("limit-use");
  const list = document.getElementById("limit-marks");
  list.replaceChildren();
  if (!limit) {
    use.textContent = "Kein Volumenlimit gesetzt.";
    return;
  }
  const share = limit.octets > 0 ? limit.use / limit.octets : 0;
  use.textContent = Vexal.useOfLimit(limit.use, limit.octets) + " (" + Vexal.percent(share)
    + ") in diesem Abrechnungszeitraum";
  for (const mark of marks || []) {
    let text = mark.mark + " %: ";
    if (mark.said && mark.at) text += "gemeldet am " + mark.at.replace(/^(\d+)-(\d+)-(\d+)/, "$3.$2.$1");
    else if (mark.said) text += "gemeldet";
    else text += "noch nicht erreicht";
    list.appendChild(Vexal.element("li", text));
  }
}

// Labels of the three series, as the history window names them.
function label(series, bucket) {
  const [year, month, day] = bucket.date.split("-");
  if (series === "hours") return day + "." + month + ". " + String(bucket.hour).padStart(2, "0") + " Uhr";
  if (series === "days") return day + "." + month + "." + year;
  return month + "/" + year;
}

function showSeries(series, buckets) {
  const section = document.querySelector('section[data-series="' + series + '"]');
  const labels = buckets.map((bucket) => label(series, bucket));
  const upload = buckets.map((bucket) => bucket.upload / 1048576);
  const download = buckets.map((bucket) => bucket.download / 1048576);
  if (!charts[series] && window.Chart) {
    charts[series] = new Chart(section.querySelector("canvas"), {
      type: "bar",
      data: {
        labels,
        datasets: [
          { label: "Upload (MB)", data: upload, backgroundColor: Upload },
          { label: "Download (MB)", data: download, backgroundColor: Download },
        ],
      },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        locale: "de-DE",
        scales: { y: { beginAtZero: true, title: { display: true, text: "MB" } } },
      },
    });
  } else if (charts[series]) {
    const chart = charts[series];
    chart.data.labels = labels;
    chart.data.datasets[0].data = upload;
    chart.data.datasets[1].data = download;
    chart.update("none");
  }
  // The table: newest first.
  const rows = [];
  for (let i = buckets.length - 1; i >= 0; --i) {
    const row = document.createElement("tr");
    Vexal.cell(row, labels[i]);
    Vexal.cell(row, Vexal.megabytes(buckets[i].upload), "number upload");
    Vexal.cell(row, Vexal.megabytes(buckets[i].download), "number download");
    rows.push(row);
  }
  section.querySelector("tbody").replaceChildren(...rows);
}

async function refresh() {
  try {
    const answer = await Vexal.json("/api/device?" + deviceQuery());
    device = answer.device;
    showFacts(answer.device, answer.period);
    showLimit(answer.device.limit, answer.marks);
    for (const series of ["hours", "days", "months"]) showSeries(series, answer[series] || []);
    Vexal.problem(window.Chart ? "" : "Die Diagramme fehlen: Chart.js wurde nicht geladen.");
  } catch (error) {
    Vexal.problem("Keine Antwort vom Zähler: " + error.message);
  }
}

// "2,5" or "2.5" as a number; NaN for anything else.
function amount(text) {
  const cleaned = text.trim().replace(",", ".");
  return /^\d+(\.\d+)?$/.test(cleaned) ? Number(cleaned) : NaN;
}

async function setLimit(octets) {
  const said = document.getElementById("limit-said");
  if (!device) return;
  const answer = await Vexal.post("/api/limit", { mac: device.mac, octets: String(octets) });
  said.textContent = answer.text;
  said.className = answer.ok ? "" : "error";
  refresh();
}

function showLoginState(loggedIn) {
  document.getElementById("limit-form").hidden = !loggedIn;
  document.getElementById("limit-login").hidden = loggedIn;
}

function start() {
  const form = document.getElementById("limit-form");
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const value = amount(form.amount.value);
    if (!(value > 0)) {
      document.getElementById("limit-said").textContent = "Bitte eine Zahl größer als 0 eingeben.";
      return;
    }
    setLimit(Math.round(value * Number(form.unit.value)));
  });
  document.getElementById("limit-remove").addEventListener("click", () => setLimit(0));
  Vexal.onLoginChange(showLoginState);
  showLoginState(Vexal.isLoggedIn());
  refresh();
  setInterval(refresh, RefreshMs);
}

document.addEventListener("DOMContentLoaded", start);
