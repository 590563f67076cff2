// The stations table and the plot of their positions (plain SVG from the
// coordinates: the page must work with no map tiles and no internet).
import { DateTime } from "luxon";

const SVG_NS = "http://www.w3.org/2000/svg";
const MAP_W = 280;
const MAP_H = 210;
const MAP_PAD = 28; // pixels kept free around the outermost stations

// Flattens parsed StationXML into what the page shows; a channel's span is
// that of its stored data where the service gave one, else its epoch. A
// station is known by "NET.STA" (id), for a station code may be held by two
// networks; a channel by "NET.STA.LOC.CHA" (key), and shown as "LOC.CHA"
// where its location code is not empty.
export function stationModel({ networks, extents }) {
  const out = [];
  for (const net of networks)
    for (const sta of net.stations) {
      const id = `${net.networkCode}.${sta.stationCode}`;
      const channels = sta.channels.map((c) => {
        const loc = c.locationCode ?? "";
        const key = `${id}.${loc}.${c.channelCode}`;
        const [first, last] = extents.get(key) ?? [];
        const code = loc ? `${loc}.${c.channelCode}` : c.channelCode;
        return { key, code, rate: c.sampleRate, start: first ?? c.startDate, end: last ?? c.endDate };
      });
      const ends = channels.map((c) => c.end).filter(Boolean);
      const last = ends.length ? DateTime.max(...ends) : null;
      const starts = channels.map((c) => c.start).filter(Boolean);
      const first = starts.length ? DateTime.min(...starts) : null;
      out.push({ id, net: net.networkCode, code: sta.stationCode, lat: sta.latitude, lon: sta.longitude,
                 elev: sta.elevation, channels, first, last });
    }
  return out;
}

export function isStale(sta, now, ageSeconds) {
  return !sta.last || now.diff(sta.last).as("seconds") > ageSeconds;
}

// "3 h 12 min", "2 days", "45 s": how long ago, to the unit that matters.
export function ago(seconds) {
  const units = [["days", 86400], ["h", 3600], ["min", 60]];
  for (const [name, size] of units)
    if (seconds >= size) {
      const whole = Math.floor(seconds / size);
      const rest = Math.floor((seconds % size) / (size === 86400 ? 3600 : 60));
      return size === 60 || rest === 0 ? `${whole} ${name}` : `${whole} ${name} ${rest} ${size === 86400 ? "h" : "min"}`;
    }
  return `${Math.max(0, Math.round(seconds))} s`;
}

function cell(tr, text, cls) {
  const td = tr.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

const fmt = (dt) => (dt ? dt.toUTC().toFormat("yyyy-LL-dd HH:mm:ss") : "—");

// "2024-01-01 00:00:00 – 06:00:00": the end's date only where it differs.
function span(first, last) {
  if (!first || !last) return "—";
  const sameDay = first.toUTC().hasSame(last.toUTC(), "day");
  return `${fmt(first)} – ${sameDay ? last.toUTC().toFormat("HH:mm:ss") : fmt(last)}`;
}

export function drawTable(tbody, stations, selected, now, ageSeconds, onToggle) {
  tbody.replaceChildren();
  for (const sta of stations) {
    const tr = tbody.insertRow();
    tr.dataset.station = sta.id;
    const stale = isStale(sta, now, ageSeconds);
    tr.classList.toggle("stale", stale);
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = selected.has(sta.id);
    box.title = "Show this station's waveforms";
    box.addEventListener("change", () => onToggle(sta.id, box.checked));
    tr.insertCell().append(box);
    const name = cell(tr, sta.id);
    if (stale) name.insertAdjacentHTML("beforeend", '<span class="badge">stale</span>');
    cell(tr, sta.lat.toFixed(4), "num");
    cell(tr, sta.lon.toFixed(4), "num");
    cell(tr, `${sta.elev} m`, "num");
    cell(tr, sta.channels.map((c) => `${c.code} ${c.rate}`).join(", ")).className = "channels";
    cell(tr, span(sta.first, sta.last));
    cell(tr, fmt(sta.last));
    cell(tr, sta.last ? ago(now.diff(sta.last).as("seconds")) : "no data", "num");
  }
}

function svgEl(name, attrs) {
  const el = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

// Equirectangular, longitudes shrunk by cos(latitude) so that distances
// look right at the network's own latitude.
export function drawMap(svg, stations, now, ageSeconds) {
  svg.replaceChildren();
  svg.setAttribute("viewBox", `0 0 ${MAP_W} ${MAP_H}`);
  if (!stations.length) return;
  const midLat = stations.reduce((s, x) => s + x.lat, 0) / stations.length;
  const kx = Math.cos((midLat * Math.PI) / 180);
  const xs = stations.map((s) => s.lon * kx);
  const ys = stations.map((s) => s.lat);
  const span = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys), 1e-3);
  const scale = Math.min(MAP_W, MAP_H) - 2 * MAP_PAD;
  const x0 = (Math.max(...xs) + Math.min(...xs)) / 2;
  const y0 = (Math.max(...ys) + Math.min(...ys)) / 2;
  stations.forEach((sta, k) => {
    const g = svgEl("g", { class: isStale(sta, now, ageSeconds) ? "stale" : "", "data-station": sta.id });
    const cx = MAP_W / 2 + ((xs[k] - x0) / span) * scale;
    const cy = MAP_H / 2 - ((ys[k] - y0) / span) * scale;
    const dot = svgEl("circle", { cx, cy, r: 5 });
    const tip = svgEl("title", {});
    tip.textContent = `${sta.id} ${sta.lat.toFixed(4)}, ${sta.lon.toFixed(4)}`;
    dot.append(tip);
    const label = svgEl("text", { x: cx + 7, y: cy + 4 });
    label.textContent = sta.code;
    g.append(dot, label);
    svg.append(g);
  });
}
