// The gateway's page: stations, availability and waveforms, read from the
// gateway's own FDSN services. The selection lives in the address, so a view
// can be bookmarked or sent:
//   ?sta=RRA,RRB&cha=*Z&start=ISO&end=ISO&bp=1-10&stale=3600&now=ISO&net=XX&from=ISO&to=ISO
// (now: the time staleness is measured from; default the clock).
// boot.js starts it (run) with the first requests already made.
import "./locale.js";

import { DateTime, Duration } from "luxon";

import { drawAvailability, spansFromStations } from "./availability.js";
import { isoTime, readAvailability, readMiniseed, readStations } from "./fdsn.js";
import { drawMap, drawTable, stationModel } from "./stations.js";
import { availabilityUrl, dataselectUrl, stationXmlUrl } from "./urls.js";

const DEFAULT_WINDOW = Duration.fromObject({ minutes: 10 });
const DEFAULT_STATIONS = 4; // ticked when the address names none
const CLOCK_TICK_MS = 30000;

// The trace code (seisplotjs's reader and plots) is a module of its own, asked
// for at once and loaded beside this one (index.html preloads it): the table,
// map and timelines are drawn without waiting for it.
const traceCode = import("./waveforms.js");
traceCode.catch(() => {}); // reported where it is awaited

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const state = { stations: [], selected: new Set(), window: null, spans: null }; // selected: "NET.STA" ids

function utc(text) {
  const dt = DateTime.fromISO(text, { zone: "utc" });
  return dt.isValid ? dt : null;
}

function now() {
  return utc(params.get("now") ?? "") ?? DateTime.utc();
}

function say(text) {
  $("status").textContent = text;
}

// The latest ten minutes of the ticked stations' data.
function defaultWindow() {
  const ends = state.stations.filter((s) => state.selected.has(s.id) && s.last).map((s) => s.last);
  const end = ends.length ? DateTime.max(...ends) : DateTime.utc();
  return { start: end.minus(DEFAULT_WINDOW), end };
}

// The period from two ISO times, or null unless the end follows the start.
function validPeriod(startText, endText) {
  const start = utc(startText);
  const end = utc(endText);
  return start && end && end > start ? { start, end } : null;
}

// The period of the timelines: as chosen, else all the stations' data.
function period() {
  const chosen = validPeriod($("period-start").value, $("period-end").value);
  if (chosen) return chosen;
  const firsts = state.stations.map((s) => s.first).filter(Boolean);
  const lasts = state.stations.map((s) => s.last).filter(Boolean);
  if (!firsts.length) return state.window;
  return { start: DateTime.min(...firsts), end: DateTime.max(...lasts) };
}

function readForm() {
  const start = utc($("start").value);
  const end = utc($("end").value);
  if (!start || !end || end <= start) throw new Error("the window needs a start before its end (UTC, ISO 8601)");
  state.window = { start, end };
  const low = Number($("low").value);
  const high = Number($("high").value);
  return $("bandpass").checked ? { low, high } : null;
}

function writeForm(filter) {
  $("start").value = isoTime(state.window.start);
  $("end").value = isoTime(state.window.end);
  $("bandpass").checked = !!filter;
  if (filter) [$("low").value, $("high").value] = [filter.low, filter.high];
}

const unique = (xs) => [...new Set(xs)];

// The ticked stations (a station is "NET.STA": a code may be held by two networks).
const chosen = () => state.stations.filter((s) => state.selected.has(s.id));

// The network and station lists that name the ticked stations in a request.
function chosenCodes() {
  const stations = chosen();
  return { net: unique(stations.map((s) => s.net)).join(",") || "*", codes: unique(stations.map((s) => s.code)) };
}

function remember(filter) {
  const { net, codes } = chosenCodes();
  params.set("net", net);
  params.set("sta", codes.join(","));
  params.set("cha", $("channels").value);
  params.set("start", isoTime(state.window.start));
  params.set("end", isoTime(state.window.end));
  if (filter) params.set("bp", `${filter.low}-${filter.high}`);
  else params.delete("bp");
  history.replaceState(null, "", `?${params}`);
}

function drawStations() {
  const age = Number($("stale-age").value);
  const t = now();
  $("clock").textContent = `${params.has("now") ? "as of" : "now"} ${t.toFormat("yyyy-LL-dd HH:mm:ss")} UTC`;
  drawTable($("station-table").tBodies[0], state.stations, state.selected, t, age, (id, on) => {
    if (on) state.selected.add(id);
    else state.selected.delete(id);
  });
  drawMap($("station-map"), state.stations, t, age);
}

function drawTimelines() {
  if (!state.spans) return;
  drawAvailability($("availability-rows"), state.stations, state.spans, period(), state.window);
  if (!performance.getEntriesByName("availability").length) performance.mark("availability");
}

// early: the request for the spans made already (boot.js), else null.
async function loadAvailability(early = null) {
  const shown = period();
  $("period-start").value = isoTime(shown.start);
  $("period-end").value = isoTime(shown.end);
  const net = unique(state.stations.map((s) => s.net)).join(",") || "*";
  const spans = await readAvailability(early ?? fetch(availabilityUrl(net, isoTime(shown.start), isoTime(shown.end))));
  $("availability-source").textContent = spans
    ? "(availability service)"
    : "(first to last sample per channel: this gateway has no availability query, so gaps are not shown)";
  $("availability").dataset.source = spans ? "availability" : "spans";
  state.spans = spans ?? spansFromStations(state.stations);
  drawTimelines();
}

// early: the request for the miniSEED made already (boot.js), else null.
async function loadTraces(filter, early = null) {
  const { net, codes: stations } = chosenCodes();
  const cha = $("channels").value || "*";
  const [start, end] = [isoTime(state.window.start), isoTime(state.window.end)];
  $("dl-mseed").href = dataselectUrl(net, stations, cha, start, end);
  $("dl-staxml").href = stationXmlUrl(net, stations, cha, start, end);
  const box = $("traces");
  if (!stations.length) return box.replaceChildren("Tick a station in the table to see its waveforms.");
  box.replaceChildren("Loading …");
  const bytes = await readMiniseed(early ?? fetch(dataselectUrl(net, stations, cha, start, end)));
  const { drawTraces } = await traceCode;
  if (!drawTraces(box, bytes, state.window, filter, state.stations.map((s) => s.code)))
    box.replaceChildren("No data in this window.");
}

function initialFilter() {
  const m = /^([\d.]+)-([\d.]+)$/.exec(params.get("bp") ?? "");
  return m ? { low: Number(m[1]), high: Number(m[2]) } : null;
}

// early: the requests boot.js made ({stations, spans, miniseed}; the last
// two may be null). Its traces are used where the address names stations
// and a window, and its spans where it names no period.
async function start(early) {
  const named = (params.get("sta") ?? "").split(",").filter(Boolean);
  const start = utc(params.get("start") ?? "");
  const end = utc(params.get("end") ?? "");
  const namedWindow = named.length && start && end && end > start;
  state.stations = stationModel(await readStations(early.stations));
  $("network").textContent = `network ${[...new Set(state.stations.map((s) => s.net))].join(", ")}`;
  const nets = (params.get("net") ?? "*").split(",");
  const isNamed = (s) => named.includes(s.code) && (nets.includes("*") || nets.includes(s.net));
  const ids = named.length ? state.stations.filter(isNamed) : state.stations.slice(0, DEFAULT_STATIONS);
  state.selected = new Set(ids.map((s) => s.id));
  $("channels").value = params.get("cha") ?? "*";
  state.window = namedWindow ? { start, end } : defaultWindow();
  if (params.has("stale")) $("stale-age").value = params.get("stale");
  $("period-start").value = params.get("from") ?? "";
  $("period-end").value = params.get("to") ?? "";
  const filter = initialFilter();
  writeForm(filter);
  drawStations();
  performance.mark("stations");
  await Promise.all([loadTraces(filter, namedWindow ? early.miniseed : null), loadAvailability(early.spans)]);
}

function wire() {
  $("stale-age").addEventListener("change", () => {
    params.set("stale", $("stale-age").value);
    history.replaceState(null, "", `?${params}`);
    drawStations();
  });
  $("period-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    params.set("from", $("period-start").value);
    params.set("to", $("period-end").value);
    history.replaceState(null, "", `?${params}`);
    loadAvailability().catch((e) => say(String(e.message ?? e)));
  });
  $("window-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    try {
      const filter = readForm();
      remember(filter);
      drawTimelines();
      loadTraces(filter).catch((e) => say(String(e.message ?? e)));
    } catch (e) {
      say(e.message);
    }
  });
  setInterval(drawStations, CLOCK_TICK_MS);
}

export function run(early) {
  wire();
  start(early).catch((e) => {
    say(`The page could not load: ${e.message ?? e}`);
    console.error(e);
  });
}
