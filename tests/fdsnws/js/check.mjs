// seisplotjs, a client written by others, runs its own dataselect and station
// queries against a running rurerorov-fdsnws and checks what it gets.
//
//   node check.mjs PORT EXPECT.json
//
// EXPECT.json (written by tests/fdsnws/fdsnws_test.cpp):
//   { "network": "XX", "channels": ["RRA.HHZ", ...],
//     "fetch": { "station": "RRA", "channel": "HHZ", "start": ISO, "end": ISO,
//                "samples": [first values...], "count": n, "rate": sps } }
// Prints one line per check; exit status 0 when all pass, 1 otherwise.
import { readFileSync } from "node:fs";

import { DOMParser } from "@xmldom/xmldom";

// seisplotjs parses StationXML with the browser's DOMParser, and its module
// defines custom elements for its plots at load time; Node has neither, so
// small stand-ins let it load. Nothing here draws.
globalThis.DOMParser = DOMParser;
globalThis.Element = new DOMParser().parseFromString("<a/>", "text/xml").documentElement.constructor;
if (!("children" in globalThis.Element.prototype))
  Object.defineProperty(globalThis.Element.prototype, "children", {
    get() {
      return Array.from(this.childNodes).filter((n) => n.nodeType === 1);
    },
  });
// Browsers answer null for an absent attribute; xmldom answers "", which
// seisplotjs would read as a date (an open epoch has no endDate).
{
  const getAttribute = globalThis.Element.prototype.getAttribute;
  globalThis.Element.prototype.getAttribute = function (name) {
    return this.hasAttribute(name) ? getAttribute.call(this, name) : null;
  };
}
if (!("firstElementChild" in globalThis.Element.prototype))
  Object.defineProperty(globalThis.Element.prototype, "firstElementChild", {
    get() {
      return this.children[0] ?? null;
    },
  });
class StandIn {}
for (const name of ["HTMLElement", "HTMLDivElement", "HTMLInputElement", "HTMLSelectElement", "HTMLCanvasElement"])
  globalThis[name] ??= StandIn;
globalThis.customElements ??= { define() {}, get() {} };

const sp = await import("seisplotjs");
// Its fetch is looked up on window unless one is set. Node's own will do,
// but it refuses the bare word that seisplotjs sends as referrer.
sp.util.setDefaultFetch((url, init) => fetch(url, { ...init, referrer: undefined }));

const [port, expectPath] = process.argv.slice(2);
const expect = JSON.parse(readFileSync(expectPath, "utf8"));
let failures = 0;

function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failures += 1;
}

function local(query) {
  return query.protocol("http:").host("127.0.0.1").port(Number(port));
}

async function stations() {
  const query = local(new sp.fdsnstation.StationQuery()).networkCode(expect.network);
  const networks = await query.queryChannels();
  check(networks.length === 1 && networks[0].networkCode === expect.network, `one network ${expect.network}`);
  const seen = [];
  for (const net of networks)
    for (const sta of net.stations) for (const chan of sta.channels) seen.push(`${sta.stationCode}.${chan.channelCode}`);
  seen.sort();
  const want = [...expect.channels].sort();
  check(JSON.stringify(seen) === JSON.stringify(want), `channels ${seen.join(",")}`);
}

async function dataselect() {
  const f = expect.fetch;
  const query = local(new sp.fdsndataselect.DataSelectQuery())
    .networkCode(expect.network)
    .stationCode(f.station)
    .locationCode("--")
    .channelCode(f.channel)
    .startTime(sp.util.isoToDateTime(f.start))
    .endTime(sp.util.isoToDateTime(f.end));
  const seismograms = await query.querySeismograms();
  check(seismograms.length === 1, `one seismogram for ${f.station}.${f.channel}`);
  if (seismograms.length !== 1) return;
  const seis = seismograms[0];
  check(seis.numPoints === f.count, `${seis.numPoints} samples, want ${f.count}`);
  check(Math.abs(seis.sampleRate - f.rate) < 1e-9, `rate ${seis.sampleRate}`);
  check(seis.startTime.toISO().startsWith(f.first), `first sample at ${seis.startTime.toISO()}`);
  const y = seis.y;
  const head = Array.from(y.slice(0, f.samples.length));
  check(JSON.stringify(head) === JSON.stringify(f.samples), `first values ${head.join(",")}`);
}

// The channel's response as seisplotjs reads it at level=response: the
// sensitivity the gateway derives from calib and calper.
async function response() {
  const f = expect.fetch;
  const query = local(new sp.fdsnstation.StationQuery())
    .networkCode(expect.network)
    .stationCode(f.station)
    .channelCode(f.channel);
  const networks = await query.queryResponses();
  const chan = networks[0]?.stations[0]?.channels[0];
  check(chan?.hasInstrumentSensitivity(), `a sensitivity for ${f.station}.${f.channel}`);
  if (!chan?.hasInstrumentSensitivity()) return;
  const s = chan.instrumentSensitivity;
  check(Math.abs(s.sensitivity / expect.sensitivity.value - 1) < 1e-6 && Math.abs(s.frequency - expect.sensitivity.frequency) < 1e-9 &&
          s.inputUnits === "m" && s.outputUnits === "count",
        `sensitivity ${s.sensitivity} ${s.outputUnits}/${s.inputUnits} at ${s.frequency} Hz`);
}

try {
  await stations();
  await dataselect();
  await response();
} catch (e) {
  check(false, `exception ${e && e.stack ? e.stack : e}`);
}
process.exit(failures === 0 ? 0 : 1);
