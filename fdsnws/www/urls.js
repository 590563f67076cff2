// Addresses of the gateway's own FDSN services, relative to the page, so that
// what the page shows a script can fetch. Plain code with no imports, for
// boot.js to use before the page's libraries have loaded. Times are ISO text.

export function queryUrl(service, endpoint, params) {
  const qs = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== "")
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
    .join("&");
  return `fdsnws/${service}/1/${endpoint}?${qs}`;
}

// Every station with its channels and the span of each channel's stored data.
export const STATIONS_URL = queryUrl("station", "query", { level: "channel", format: "xml", includeavailability: "true" });

export function dataselectUrl(net, stations, channels, start, end) {
  return queryUrl("dataselect", "query", { net, sta: stations.join(","), loc: "*", cha: channels, start, end });
}

export function stationXmlUrl(net, stations, channels, start, end) {
  const p = { net, sta: stations.join(","), cha: channels, level: "channel", start, end };
  return queryUrl("station", "query", p);
}

// start and end may be left out: all the data.
export function availabilityUrl(net, start, end) {
  return queryUrl("availability", "query", { net, start, end, format: "json" });
}
