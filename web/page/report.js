// The report of the local history for a chosen period: the same CSV and JSON that
// `vexal-capture --report` prints, to download, and the rows shown as a table. The
// period starts as the current billing period.
"use strict";

function reportQuery(form, format) {
  const query = new URLSearchParams({ from: form.from.value, to: form.to.value, format });
  if (form.sum.checked) query.set("sum", "1");
  return "/api/report?" + query.toString();
}

function links(form) {
  document.getElementById("csv").href = reportQuery(form, "csv");
  document.getElementById("json").href = reportQuery(form, "json");
}

async function show(form) {
  links(form);
  try {
    const rows = await Vexal.json(reportQuery(form, "json"));
    const shown = [];
    for (const item of rows) {
      const row = document.createElement("tr");
      const period = item.date !== undefined ? Vexal.germanDate(item.date)
        : Vexal.germanDate(item.from) + " bis " + Vexal.germanDate(item.to);
      Vexal.cell(row, period);
      Vexal.cell(row, item.ip);
      Vexal.cell(row, item.mac);
      Vexal.cell(row, item.name);
      Vexal.cell(row, Vexal.megabytes(item.upload), "number upload");
      Vexal.cell(row, Vexal.megabytes(item.download), "number download");
      shown.push(row);
    }
    document.querySelector("#rows tbody").replaceChildren(...shown);
    Vexal.problem(rows.length ? "" : "Keine Zeilen in diesem Zeitraum.");
  } catch (error) {
    document.querySelector("#rows tbody").replaceChildren();
    Vexal.problem("Bericht: " + error.message);
  }
}

async function start() {
  const form = document.getElementById("report");
  const today = new Date().toISOString().slice(0, 10);
  form.from.value = today;
  form.to.value = today;
  try {
    const answer = await Vexal.json("/api/devices?count=1");
    if (answer.period) {
      form.from.value = answer.period.from;
      form.to.value = answer.period.to;
    }
  } catch (error) {
    // The period stays today; the collector's problem is said below when asked.
  }
  for (const input of form.querySelectorAll("input")) input.addEventListener("change", () => links(form));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    show(form);
  });
  show(form);
}

document.addEventListener("DOMContentLoaded", start);
