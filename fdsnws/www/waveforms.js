// The traces of the chosen window, one above the other on one time axis
// that zoom and pan move for all of them (seisplotjs's linked time scale).
// The page loads this module beside its own (see main.js), so that the
// stations and their availability need not wait for the plotting code.
import "./locale.js";

import { Interval } from "luxon";
import * as spfilter from "seisplotjs/src/filter.ts";
import * as miniseed from "seisplotjs/src/miniseed.ts";
import * as seismogram from "seisplotjs/src/seismogram.ts";
import * as seismograph from "seisplotjs/src/seismograph.ts";
import * as seismographconfig from "seisplotjs/src/seismographconfig.ts";

const FILTER_POLES = 2;

// A trace's display data whose mean is one pass over the samples: the
// library's own halves the samples recursively, copying at each step, and
// took longer than drawing the traces.
class TraceData extends seismogram.SeismogramDisplayData {
  calcStats() {
    const stats = new seismogram.SeismogramDisplayStats();
    const seis = this.seismogram;
    if (!seis) return stats;
    ({ min: stats.min, max: stats.max } = seis.findMinMax());
    let sum = 0;
    for (const seg of seis.segments) for (const v of seg.y) sum += v;
    stats.mean = seis.numPoints ? sum / seis.numPoints : 0;
    return stats;
  }

  // The plot scales each trace by a cut copy of it, which must count the same way.
  cloneWithNewSeismogram(seis) {
    return Object.setPrototypeOf(super.cloneWithNewSeismogram(seis), TraceData.prototype);
  }
}

// Band-pass after removing the mean; null when the corners do not fit the
// channel (the upper corner must stay below its Nyquist frequency).
function bandpass(seis, low, high) {
  if (!(low > 0 && high > low && high < seis.sampleRate / 2)) return null;
  const filter = spfilter.createButterworth(FILTER_POLES, spfilter.BAND_PASS, low, high, 1 / seis.sampleRate);
  return spfilter.applyFilter(filter, spfilter.rMean(seis));
}

function sortKey(seis, order) {
  const k = order.indexOf(seis.stationCode);
  return `${String(k < 0 ? order.length : k).padStart(4, "0")}.${seis.channelCode}`;
}

function traceConfig() {
  const cfg = new seismographconfig.SeismographConfig();
  cfg.wheelZoom = true;
  cfg.ySublabelIsUnits = false;
  cfg.margin.left = 70;
  return cfg;
}

// Marks the holder once its plot has drawn, so that a waiting reader (and the
// page's own timing) knows the trace is on screen.
function markWhenDrawn(holder, graph) {
  const check = () => {
    // The first draw may come before the shared time scale has its length.
    const shown = graph.beforeFirstDraw ? null : graph.timeScaleForAxis().domain(); // absolute times
    if (!shown || !(shown.length("milliseconds") > 0)) return requestAnimationFrame(check);
    holder.dataset.axisStart = shown.start.toUTC().toISO();
    holder.dataset.axisEnd = shown.end.toUTC().toISO();
    holder.dataset.drawn = "1";
    if (!performance.getEntriesByName("first-trace").length) performance.mark("first-trace");
  };
  requestAnimationFrame(check);
}

// bytes: miniSEED records (fetchMiniseed) or null; window: {start, end}
// DateTimes; filter: {low, high} in Hz or null; order: station codes in table
// order. Returns the number of traces drawn.
export function drawTraces(box, bytes, window, filter, order) {
  box.replaceChildren();
  if (!bytes) return 0;
  const seismograms = miniseed.seismogramPerChannel(miniseed.parseDataRecords(bytes));
  const cfg = traceConfig();
  const sorted = [...seismograms].sort((a, b) => (sortKey(a, order) < sortKey(b, order) ? -1 : 1));
  for (const raw of sorted) {
    const filtered = filter ? bandpass(raw, filter.low, filter.high) : null;
    const seis = filtered ?? raw;
    const sdd = new TraceData(Interval.fromDateTimes(window.start, window.end));
    sdd.seismogram = seis;
    const one = cfg.clone();
    const codes = [raw.networkCode, raw.stationCode, raw.locationCode ?? "", raw.channelCode].join(".");
    one.title = [`${codes}${filtered ? ` band-pass ${filter.low}–${filter.high} Hz` : ""}`];
    const holder = document.createElement("div");
    holder.className = "trace";
    holder.dataset.channel = codes;
    holder.dataset.samples = raw.numPoints;
    holder.dataset.first = raw.startTime.toUTC().toISO();
    holder.dataset.last = raw.endTime.toUTC().toISO();
    holder.dataset.segments = raw.segments.length;
    const graph = new seismograph.Seismograph([sdd], one);
    holder.append(graph);
    box.append(holder);
    markWhenDrawn(holder, graph);
  }
  return sorted.length;
}
