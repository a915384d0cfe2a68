// Dorv's extension's background script on a stand-in of the browser's extension API: which tabs a
// redirect sends to the block page. Run by node with the extension's folder as its argument.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";

const extensionFolder = process.argv[2];
const source = readFileSync(path.join(extensionFolder, "background.js"), "utf8");
const origin = "chrome-extension://dorvtestid/";

// One browser with one window of these tabs; answers whatever the script asks of it.
function browserWith(addresses) {
  const tabs = addresses.map((url, index) => ({ id: index + 1, active: index === 0, url, title: "" }));
  const sent = [];
  const listeners = [];
  const port = {
    onMessage: { addListener: (listener) => listeners.push(listener) },
    onDisconnect: { addListener: () => {} },
    postMessage: (message) => sent.push(message),
  };
  const event = { addListener: () => {} };
  const chrome = {
    runtime: {
      id: "dorvtestid",
      getURL: (file) => origin + file,
      connectNative: () => port,
      sendMessage: () => Promise.resolve(),
      onMessage: event,
      onStartup: event,
      onInstalled: event,
    },
    tabs: {
      onActivated: event,
      update: async (id, change) => {
        tabs.find((tab) => tab.id === id).url = change.url;
      },
    },
    windows: { getAll: async () => [{ id: 1, focused: true, tabs }] },
  };
  const context = vm.createContext({ chrome, navigator: { userAgent: "Chromium" }, setTimeout, console, URL });
  vm.runInContext(source, context);
  return {
    tabs,
    async request(message) {
      for (const listener of listeners) await listener(message);
      return sent.at(-1);
    },
  };
}

const blockPage = origin + "dorved.html";
const cases = [
  { name: "a host with its final dot", url: "https://facebook.com./", blocked: true },
  { name: "a subdomain with its final dot", url: "https://www.facebook.com./feed", blocked: true },
  { name: "a capitalised host with its final dot", url: "https://FaceBook.Com./", blocked: true },
  { name: "a site's own file named like the block page", url: "https://facebook.com/dorved.html", blocked: true },
  { name: "the block page's name in the query", url: "https://facebook.com/?next=dorved.html", blocked: true },
  { name: "another extension's page of that name", url: "chrome-extension://other/dorved.html#facebook.com", blocked: false },
  { name: "the extension's own block page", url: blockPage + "#facebook.com", blocked: false },
  { name: "another site ending in the name", url: "https://notfacebook.com./", blocked: false },
  { name: "another site", url: "https://example.org/", blocked: false },
];

let failures = 0;
for (const domains of [["facebook.com"], ["facebook.com."]]) {
  for (const c of cases) {
    const browser = browserWith([c.url]);
    const reply = await browser.request({ type: "request", id: 7, verb: "redirect", domains });
    try {
      assert.equal(reply.ok, true);
      assert.equal(reply.changed, c.blocked ? 1 : 0);
      assert.equal(browser.tabs[0].url, c.blocked ? blockPage + "#facebook.com/" + encodeURIComponent(c.url) : c.url);
      console.log(`ok - ${c.name} (blocking ${domains[0]})`);
    } catch (error) {
      ++failures;
      console.log(`not ok - ${c.name} (blocking ${domains[0]}): ${error.message}`);
    }
  }
}
process.exit(failures ? 1 : 0);
