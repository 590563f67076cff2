// The page's request addresses (fdsnws/www/urls.js) under node's own test
// runner: whatever a name holds, each parameter reads back from the address
// as it was given, and nothing in it needs escaping again.
//
//   node --test tests/fdsnws/js/urls.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { availabilityUrl, dataselectUrl, stationXmlUrl } from "../../../fdsnws/www/urls.js";

const HOSTILE = ["O'K", "L<T", 'Q"T', "A&B", "H#1", "P+Q", "50%", "S T", "Zürich"];
const START = "2024-01-01T00:00:00";
const END = "2024-01-01T00:10:00";
// Characters an address may carry as they are (RFC 3986 unreserved, the
// sub-delimiters encodeURIComponent leaves, and the query's own separators).
const PLAIN = /^[A-Za-z0-9\-._~!*'()%/?&=]*$/;

function read(url) {
  const [path, query] = url.split("?");
  return { path, params: Object.fromEntries(new URLSearchParams(query)) };
}

test("every parameter reads back as given, whatever the names hold", () => {
  for (const name of HOSTILE) {
    const builds = [
      [dataselectUrl("XX", ["RRA", name], "HH?", START, END), "fdsnws/dataselect/1/query",
        { net: "XX", sta: `RRA,${name}`, loc: "*", cha: "HH?", start: START, end: END }],
      [stationXmlUrl("XX", [name], name, START, END), "fdsnws/station/1/query",
        { net: "XX", sta: name, cha: name, level: "channel", start: START, end: END }],
      [availabilityUrl(name, START, END), "fdsnws/availability/1/query",
        { net: name, start: START, end: END, format: "json" }],
    ];
    for (const [url, path, want] of builds) {
      assert.match(url, PLAIN, url);
      assert.deepEqual(read(url), { path, params: want }, url);
    }
  }
});

test("a parameter left out or empty is not sent", () => {
  assert.deepEqual(read(availabilityUrl("XX")).params, { net: "XX", format: "json" });
  assert.deepEqual(read(availabilityUrl("XX", "", END)).params, { net: "XX", end: END, format: "json" });
});
