// The page's first script: it makes the page's first requests as soon as the
// page is read, while the modules that read the replies still load and
// compile, and then hands them to main.js. They are the stations, the spans
// of all the data (unless the address names a period) and the waveforms the
// address names.
import { availabilityUrl, dataselectUrl, STATIONS_URL } from "./urls.js";

const params = new URLSearchParams(location.search);
const net = params.get("net") ?? "*";
const named = (params.get("sta") ?? "").split(",").filter(Boolean);
const [start, end] = [params.get("start"), params.get("end")];
const early = {
  stations: fetch(STATIONS_URL),
  spans: params.has("from") || params.has("to") ? null : fetch(availabilityUrl(net)),
  miniseed: named.length && start && end ? fetch(dataselectUrl(net, named, params.get("cha") ?? "*", start, end)) : null,
};
for (const reply of Object.values(early)) reply?.catch(() => {}); // reported where it is awaited

import("./main.js")
  .then((page) => page.run(early))
  .catch((e) => {
    document.getElementById("status").textContent = `The page could not load: ${e.message ?? e}`;
    console.error(e);
  });
