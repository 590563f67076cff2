// Opens the gateway's web page in Debian's chromium (headless, through
// puppeteer-core; no browser is downloaded) and prints what a person would
// see, one fact per line, for tests/fdsnws/browser/page_test.cpp and
// bench/page.sh to check:
//
//   node page.mjs URL SCREENSHOT.png [RUNS]
//
//   timing stations=MS availability=MS first-trace=MS      (since navigation)
//   transfer page=BYTES data=BYTES                          (as fetched)
//   cpu stations=MS availability=MS first-trace=MS script=MS all-availability=MS all-first-trace=MS
//                                                           (RR_PAGE_CPU=1)
//   console TEXT @ URL                                      (each console error)
//   station CODE stale=0|1 channels=HHZ:100,HHN:100,...
//   availability-source availability|spans
//   span|gap STA.CHA TEXT                                   (each bar's hover text)
//   trace STA.CHA samples=N first=ISO last=ISO axis=ISO/ISO segments=N
//   link mseed|staxml URL
//   zoomed STA.CHA axis=ISO/ISO                            (after a wheel turn)
//
// RUNS > 1 loads the page that many times and prints one timing and transfer
// line per load (for the benchmark); the rest once. The first load starts from
// an empty profile; later ones find the page's files in the browser's cache
// (revalidated: the gateway answers 304) as a returning person would.
// RR_CHROMIUM names the browser (default /usr/bin/chromium). RR_PAGE_CPU=1
// traces the first load and prints the processor time the page's main thread
// spent from navigation to each mark, and of that the time in running the
// page's scripts' top level (compiling them included): a figure the other
// work on a busy machine changes far less than the time from navigation;
// all-*: the same for all the renderer's threads (compiling beside the main
// thread included).
import puppeteer from "puppeteer-core";

const [url, shot, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 1);
const LOAD_TIMEOUT_MS = 60000;
const ZOOM_SETTLE_MS = 500; // the plots redraw on the next animation frames
// As root in a closed network: no sandbox, and none of the browser's own
// background connections, which would only be refused.
const FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--disable-dev-shm-usage", "--window-size=1500,900"];

function marks(page) {
  return page.evaluate(() => {
    const at = (name) => Math.round(performance.getEntriesByName(name)[0]?.startTime ?? -1);
    let pageBytes = 0;
    let dataBytes = 0;
    for (const e of [...performance.getEntriesByType("navigation"), ...performance.getEntriesByType("resource")]) {
      const name = new URL(e.name).pathname.slice(1);
      if (!name.startsWith("fdsnws/")) pageBytes += e.transferSize; // the page's own files
      else dataBytes += e.transferSize;
    }
    return { stations: at("stations"), availability: at("availability"), trace: at("first-trace"), pageBytes, dataBytes };
  });
}

const CPU_CATEGORIES = ["toplevel", "devtools.timeline", "v8", "blink.user_timing", "loading"];
const SCRIPT_EVENTS = new Set(["EvaluateScript", "v8.compileModule", "v8.evaluateModule"]);

// The outermost timed events of each of the process's threads since t0.
function outermost(events, pid, t0) {
  const outer = [];
  const ends = new Map();
  for (const e of events.filter((x) => x.pid === pid && x.ph === "X" && x.ts >= t0).sort((a, b) => a.ts - b.ts)) {
    if (e.ts < (ends.get(e.tid) ?? 0)) continue;
    ends.set(e.tid, e.ts + e.dur);
    if (e.tdur !== undefined) outer.push(e);
  }
  return outer;
}

// Milliseconds of thread time per mark and in scripts' top level, from a
// trace: the renderer's main thread is the one that holds the page's marks,
// and its time counts from its navigation to the page.
function cpuOf(trace) {
  const events = JSON.parse(Buffer.from(trace).toString()).traceEvents;
  const names = ["stations", "availability", "first-trace"];
  const marks = events.filter((e) => e.ph === "I" && e.cat.includes("blink.user_timing") && names.includes(e.name));
  if (!marks.length) return {};
  const same = (e) => e.pid === marks[0].pid && e.tid === marks[0].tid;
  const navs = events.filter((e) => same(e) && e.name === "navigationStart" && e.args?.data?.documentLoaderURL);
  const t0 = navs.length ? navs[navs.length - 1].ts : 0;
  const mine = events.filter((e) => same(e) && e.ph === "X" && e.ts >= t0 && e.tdur !== undefined);
  const ms = (list) => Math.round(list.reduce((s, e) => s + e.tdur, 0) / 1000);
  const tasks = mine.filter((e) => e.name === "ThreadControllerImpl::RunTask");
  const all = outermost(events, marks[0].pid, t0); // compiling off the main thread included
  const upTo = (list, name) => {
    const m = marks.find((e) => e.name === name);
    return m ? ms(list.filter((e) => e.ts <= m.ts)) : -1;
  };
  return { stations: upTo(tasks, "stations"), availability: upTo(tasks, "availability"),
           trace: upTo(tasks, "first-trace"), script: ms(mine.filter((e) => SCRIPT_EVENTS.has(e.name))),
           allAvailability: upTo(all, "availability"), allTrace: upTo(all, "first-trace") };
}

async function load(page, traced) {
  if (traced) await page.tracing.start({ categories: CPU_CATEGORIES });
  await page.goto(url, { waitUntil: "load", timeout: LOAD_TIMEOUT_MS });
  await page.waitForFunction(
    () => performance.getEntriesByName("availability").length &&
      (document.querySelector(".trace") ? [...document.querySelectorAll(".trace")].every((t) => t.dataset.drawn)
                                        : /No data|Tick/.test(document.getElementById("traces").textContent)),
    { timeout: LOAD_TIMEOUT_MS, polling: 50 });
  if (traced) {
    const c = cpuOf(await page.tracing.stop());
    console.log(`cpu stations=${c.stations} availability=${c.availability} first-trace=${c.trace} script=${c.script}` +
      ` all-availability=${c.allAvailability} all-first-trace=${c.allTrace}`);
  }
  const m = await marks(page);
  console.log(`timing stations=${m.stations} availability=${m.availability} first-trace=${m.trace}`);
  console.log(`transfer page=${m.pageBytes} data=${m.dataBytes}`);
}

function describe() {
  const out = [];
  for (const tr of document.querySelectorAll("#station-table tbody tr")) {
    const chans = tr.querySelector(".channels").textContent.split(", ").map((c) => c.replace(" ", ":"));
    out.push(`station ${tr.dataset.station} stale=${tr.classList.contains("stale") ? 1 : 0} channels=${chans.join(",")}`);
  }
  out.push(`availability-source ${document.getElementById("availability").dataset.source}`);
  for (const svg of document.querySelectorAll("#availability-rows svg"))
    for (const r of svg.querySelectorAll("rect.span, rect.gap"))
      out.push(`${r.getAttribute("class")} ${svg.dataset.channel} ${r.querySelector("title").textContent}`);
  for (const t of document.querySelectorAll(".trace"))
    out.push(`trace ${t.dataset.channel} samples=${t.dataset.samples} first=${t.dataset.first} last=${t.dataset.last}` +
      ` axis=${t.dataset.axisStart}/${t.dataset.axisEnd} segments=${t.dataset.segments}`);
  out.push(`link mseed ${document.getElementById("dl-mseed").href}`);
  out.push(`link staxml ${document.getElementById("dl-staxml").href}`);
  return out;
}

// Turns the mouse wheel over the middle of the first trace and prints the
// time axis that each trace shows then.
async function zoom(page) {
  const box = await (await page.$(".trace sp-seismograph"))?.boundingBox();
  if (!box) return;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel({ deltaY: -400 });
  await new Promise((resolve) => setTimeout(resolve, ZOOM_SETTLE_MS));
  const axes = await page.evaluate(() =>
    [...document.querySelectorAll(".trace")].map((t) => {
      const shown = t.querySelector("sp-seismograph").timeScaleForAxis().domain();
      return `${t.dataset.channel} axis=${shown.start.toUTC().toISO()}/${shown.end.toUTC().toISO()}`;
    }));
  for (const a of axes) console.log(`zoomed ${a}`);
}

const browser = await puppeteer.launch({
  executablePath: process.env.RR_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: FLAGS,
  userDataDir: undefined, // a fresh temporary profile
});
let failed = false;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1500, height: 900 });
  page.on("console", (msg) => {
    if (msg.type() === "error") console.log(`console ${msg.text()} @ ${msg.location()?.url ?? ""}`);
  });
  page.on("pageerror", (err) => console.log(`console ${err.message} @ page`));
  // For the benchmark, the browser is running already, as a person's is: one
  // small page of the gateway first, which the page's files are not part of.
  if (runs > 1) await page.goto(new URL("/fdsnws/station/1/version", url).href);
  for (let k = 0; k < runs; ++k) await load(page, k === 0 && process.env.RR_PAGE_CPU === "1");
  for (const line of await page.evaluate(describe)) console.log(line);
  if (shot) await page.screenshot({ path: shot, fullPage: true });
  if (runs <= 1) await zoom(page);
} catch (e) {
  console.log(`failed ${e && e.message ? e.message : e}`);
  failed = true;
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
