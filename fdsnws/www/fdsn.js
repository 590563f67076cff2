// The replies of the gateway's FDSN services, read (urls.js has their
// addresses). Each takes its request as made: a promise of the response.
import { DateTime } from "luxon";
import * as stationxml from "seisplotjs/src/stationxml.ts";

import { STATIONS_URL } from "./urls.js";

// ISO time without zone or fraction, as the services take it.
export function isoTime(dt) {
  return dt.toUTC().toISO({ suppressMilliseconds: true, includeOffset: false });
}

// The stations with their channels, parsed from StationXML, and the span of
// each channel's stored data.
export async function readStations(request = fetch(STATIONS_URL)) {
  const reply = await request;
  if (!reply.ok) throw new Error(`station service answered ${reply.status} for ${reply.url}`);
  const xml = new DOMParser().parseFromString(await reply.text(), "application/xml");
  return { networks: stationxml.parseStationXml(xml), extents: dataExtents(xml) };
}

// "NET.STA.LOC.CHA" -> [first, last] of its stored data, from the DataAvailability
// extent the station service adds on request. A recording channel's epoch is
// open, so its endDate cannot say where the data ends.
export function dataExtents(xml) {
  const extents = new Map();
  for (const ch of xml.getElementsByTagNameNS("*", "Channel")) {
    const ext = ch.getElementsByTagNameNS("*", "Extent")[0];
    if (!ext) continue;
    const sta = ch.parentNode;
    const key = [sta.parentNode.getAttribute("code"), sta.getAttribute("code"), ch.getAttribute("locationCode") ?? "",
      ch.getAttribute("code")].join(".");
    const at = (name) => DateTime.fromISO(ext.getAttribute(name), { zone: "utc" });
    extents.set(key, [at("start"), at("end")]);
  }
  return extents;
}

// The selection's miniSEED (read by the trace code, see waveforms.js), or
// null when nothing matched.
export async function readMiniseed(request) {
  const reply = await request;
  if (reply.status === 204 || reply.status === 404) return null;
  if (!reply.ok) throw new Error(`dataselect answered ${reply.status} for ${reply.url}`);
  return reply.arrayBuffer();
}

// Spans of data per "NET.STA.LOC.CHA" from availability/1/query, or null while the
// gateway has no such service (404 or 501), so that the caller falls back.
export async function readAvailability(request) {
  const reply = await request;
  if (reply.status === 404 || reply.status === 501) return null;
  if (reply.status === 204) return new Map();
  if (!reply.ok) throw new Error(`availability answered ${reply.status} for ${reply.url}`);
  const spans = new Map();
  for (const src of (await reply.json()).datasources ?? []) {
    const key = [src.network, src.station, src.location ?? "", src.channel].join(".");
    const list = spans.get(key) ?? [];
    for (const [a, b] of src.timespans ?? [[src.earliest, src.latest]])
      list.push([DateTime.fromISO(a, { zone: "utc" }), DateTime.fromISO(b, { zone: "utc" })]);
    spans.set(key, list);
  }
  return spans;
}
