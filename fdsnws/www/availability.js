// One timeline per channel over the chosen period: green where data is,
// red where a gap lies between two spans; hovering a bar shows its times.
const SVG_NS = "http://www.w3.org/2000/svg";
const BAR_W = 1000; // viewBox units across the period

const fmt = (dt) => dt.toUTC().toFormat("yyyy-LL-dd HH:mm:ss");

// The spans the station service knows: one per channel, first to last sample.
export function spansFromStations(stations) {
  const spans = new Map();
  for (const sta of stations)
    for (const c of sta.channels) if (c.start && c.end) spans.set(c.key, [[c.start, c.end]]);
  return spans;
}

function rect(cls, x0, x1, text) {
  const r = document.createElementNS(SVG_NS, "rect");
  r.setAttribute("class", cls);
  r.setAttribute("x", x0);
  r.setAttribute("y", 0);
  r.setAttribute("width", Math.max(x1 - x0, 0.5)); // a short gap stays visible
  r.setAttribute("height", 14);
  const tip = document.createElementNS(SVG_NS, "title");
  tip.textContent = text;
  r.append(tip);
  return r;
}

function seconds(a, b) {
  return Math.round(b.diff(a).as("seconds") * 1000) / 1000;
}

function timeline(list, period, window) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", `0 0 ${BAR_W} 14`);
  svg.setAttribute("preserveAspectRatio", "none");
  const t0 = period.start.toMillis();
  const w = period.end.toMillis() - t0;
  const x = (dt) => Math.min(Math.max(((dt.toMillis() - t0) / w) * BAR_W, 0), BAR_W);
  const sorted = [...list].sort((a, b) => a[0] - b[0]);
  sorted.forEach(([a, b], k) => {
    if (b < period.start || a > period.end) return;
    svg.append(rect("span", x(a), x(b), `data ${fmt(a)} – ${fmt(b)}`));
    const next = sorted[k + 1];
    if (next && next[0] > b && next[0] <= period.end)
      svg.append(rect("gap", x(b), x(next[0]), `gap ${fmt(b)} – ${fmt(next[0])} (${seconds(b, next[0])} s)`));
  });
  if (window && window.end > period.start && window.start < period.end)
    svg.append(rect("window", x(window.start), x(window.end), `waveform window ${fmt(window.start)} – ${fmt(window.end)}`));
  return svg;
}

// rows: the grid element; spans: Map "NET.STA.LOC.CHA" -> [[start, end], ...].
export function drawAvailability(rows, stations, spans, period, window) {
  rows.replaceChildren();
  for (const sta of stations)
    for (const c of sta.channels) {
      const key = c.key;
      const label = document.createElement("span");
      label.textContent = key;
      const bar = timeline(spans.get(key) ?? [], period, window);
      bar.dataset.channel = key;
      rows.append(label, bar);
    }
  const axis = document.createElement("div");
  axis.className = "axis";
  axis.innerHTML = `<span>${fmt(period.start)}</span><span>${fmt(period.end)}</span>`;
  rows.append(document.createElement("span"), axis);
}
