// The page's only way out: the gateway's own FDSN services, by paths
// relative to the page, so that what the page shows a script can fetch.
import { DateTime } from "luxon";
import * as stationxml from "seisplotjs/src/stationxml.ts";

// ISO time without zone or fraction, as the services take it.
export function isoTime(dt) {
  return dt.toUTC().toISO({ suppressMilliseconds: true, includeOffset: false });
}

export function queryUrl(service, endpoint, params) {
  const qs = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== "")
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
    .join("&");
  return `fdsnws/${service}/1/${endpoint}?${qs}`;
}

// The stations with their channels, parsed from StationXML, and the span of
// each channel's stored data.
export async function fetchStations() {
  const url = queryUrl("station", "query", { level: "channel", format: "xml", includeavailability: "true" });
  const reply = await fetch(url);
  if (!reply.ok) throw new Error(`station service answered ${reply.status} for ${url}`);
  const xml = new DOMParser().parseFromString(await reply.text(), "application/xml");
  return { networks: stationxml.parseStationXml(xml), extents: dataExtents(xml) };
}

// "STA.CHA" -> [first, last] of its stored data, from the DataAvailability
// extent the station service adds on request. A recording channel's epoch is
// open, so its endDate cannot say where the data ends.
export function dataExtents(xml) {
  const extents = new Map();
  for (const ch of xml.getElementsByTagNameNS("*", "Channel")) {
    const ext = ch.getElementsByTagNameNS("*", "Extent")[0];
    if (!ext) continue;
    const key = `${ch.parentNode.getAttribute("code")}.${ch.getAttribute("code")}`;
    const at = (name) => DateTime.fromISO(ext.getAttribute(name), { zone: "utc" });
    extents.set(key, [at("start"), at("end")]);
  }
  return extents;
}

// The selection's miniSEED (read by the trace code, see waveforms.js), or
// null when nothing matched.
export async function fetchMiniseed(net, stations, channels, start, end) {
  const url = dataselectUrl(net, stations, channels, start, end);
  const reply = await fetch(url);
  if (reply.status === 204 || reply.status === 404) return null;
  if (!reply.ok) throw new Error(`dataselect answered ${reply.status} for ${url}`);
  return reply.arrayBuffer();
}

export function dataselectUrl(net, stations, channels, start, end) {
  const p = { net, sta: stations.join(","), loc: "*", cha: channels, start: isoTime(start), end: isoTime(end) };
  return queryUrl("dataselect", "query", p);
}

export function stationXmlUrl(net, stations, channels, start, end) {
  const p = { net, sta: stations.join(","), cha: channels, level: "channel", start: isoTime(start), end: isoTime(end) };
  return queryUrl("station", "query", p);
}

// Spans of data per "STA.CHA" from availability/1/query, or null while the
// gateway has no such service (404 or 501), so that the caller falls back.
// start and end may be null: all the data.
export async function fetchAvailability(net, start, end) {
  const bounds = { start: start ? isoTime(start) : undefined, end: end ? isoTime(end) : undefined };
  const url = queryUrl("availability", "query", { net, ...bounds, format: "json" });
  const reply = await fetch(url);
  if (reply.status === 404 || reply.status === 501) return null;
  if (reply.status === 204) return new Map();
  if (!reply.ok) throw new Error(`availability answered ${reply.status} for ${url}`);
  const spans = new Map();
  for (const src of (await reply.json()).datasources ?? []) {
    const key = `${src.station}.${src.channel}`;
    const list = spans.get(key) ?? [];
    for (const [a, b] of src.timespans ?? [[src.earliest, src.latest]])
      list.push([DateTime.fromISO(a, { zone: "utc" }), DateTime.fromISO(b, { zone: "utc" })]);
    spans.set(key, list);
  }
  return spans;
}
