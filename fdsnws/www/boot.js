// The page's first script, written into index.html by the build so that it
// runs as the page is read: it makes the page's first requests while the
// modules that read the replies still load and compile, and then hands them
// to main.js (built as page.js). They are the stations, the spans of all the
// data (unless the address names a period) and the waveforms the address
// names.
import { availabilityUrl, dataselectUrl, STATIONS_URL } from "./urls.js";

const PAGE_MODULE = "./page.js"; // main.js as built, loaded beside this script (index.html)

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

// The rest of the page has not been read yet; main.js needs it.
const read = new Promise((resolve) => {
  if (document.readyState !== "loading") resolve();
  else document.addEventListener("DOMContentLoaded", resolve, { once: true });
});
Promise.all([import(PAGE_MODULE), read])
  .then(([page]) => page.run(early))
  .catch((e) => {
    document.getElementById("status").textContent = `The page could not load: ${e.message ?? e}`;
    console.error(e);
  });
