// The extension's scripts in Node's own VM, against a browser of the test's own: its windows and
// tabs are plain objects the scripts read and change through the extension API they use.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";
import vm from "node:vm";

const folder = new URL("../../browser/", import.meta.url);
const extensionId = "fmpklippfflbbmjjcnicgbmcdbpbcpfa";
const blockPage = `chrome-extension://${extensionId}/dorved.html`;

function event() {
  return { addListener() {} };
}

// background.js loaded in a browser whose one window shows `addresses`, one tab each.
function extensionWith(addresses) {
  const tabs = addresses.map((url, index) => ({ id: index + 1, url }));
  const chrome = {
    runtime: {
      id: extensionId,
      getURL: (path) => `chrome-extension://${extensionId}/${path}`,
      onMessage: event(),
      onStartup: event(),
      onInstalled: event(),
      sendMessage: async () => {},
      connectNative: () => ({ onMessage: event(), onDisconnect: event(), postMessage() {} }),
    },
    tabs: {
      onActivated: event(),
      update: async (id, change) => {
        tabs.find((tab) => tab.id === id).url = change.url;
      },
    },
    windows: { getAll: async () => [{ id: 1, focused: true, tabs }] },
  };
  const context = vm.createContext({ chrome, navigator: { userAgent: "Chrome/120" }, setTimeout, URL });
  vm.runInContext(readFileSync(new URL("background.js", folder), "utf8"), context);
  return { context, addresses: () => tabs.map((tab) => tab.url) };
}

test("a blocked tab comes back to the very address it showed", async () => {
  const shown = [
    "http://walk-site.example:18437/page.html",
    "https://example.test/a/b?q=1&r=%20two#part",
    "http://news.example.test/",
    "https://other.test/stays",
  ];
  const browser = extensionWith(shown);
  assert.equal(await browser.context.redirect(["walk-site.example", "example.test"]), 3);
  const blocked = browser.addresses();
  assert.deepEqual(blocked.slice(0, 3).map((address) => address.startsWith(blockPage + "#")), [true, true, true]);
  assert.equal(blocked[3], shown[3]);
  assert.equal(await browser.context.restore(), 3);
  assert.deepEqual(browser.addresses(), shown);
});

test("the window list gives each tab's page size, and none where the browser has none", async () => {
  const browser = extensionWith(["https://example.test/", "https://other.test/"]);
  const [shown, discarded] = (await browser.context.chrome.windows.getAll())[0].tabs;
  Object.assign(shown, { active: true, title: "Example", width: 692, height: 359 });
  discarded.title = "Other";
  const [window] = await browser.context.listWindows();
  assert.deepEqual(
    window.tabs.map(({ url, width, height }) => [url, width, height]),
    [
      ["https://example.test/", 692, 359],
      ["https://other.test/", 0, 0],
    ],
  );
});

test("block pages left by older builds and pages that are no http(s) site", async () => {
  const cases = [
    // [the tab's address, where the session's end sends it (null: left as it is)]
    [blockPage + "#example.test", "https://example.test"],
    [blockPage + "#http://example.test:8080/kept", "http://example.test:8080/kept"],
    [blockPage + "#example.test/" + encodeURIComponent("javascript:alert(1)"), null],
    [blockPage + "#example.test/" + encodeURIComponent("file:///etc/passwd"), null],
    [blockPage + "#example.test/%E0%A4%A", null],
    [blockPage + "#bad host!", null],
    ["chrome-extension://another/dorved.html#example.test", null],
    ["https://example.test/dorved.html#example.test", null],
  ];
  const browser = extensionWith(cases.map(([address]) => address));
  const restored = cases.filter(([, origin]) => origin !== null).length;
  assert.equal(await browser.context.restore(), restored);
  assert.deepEqual(
    browser.addresses(),
    cases.map(([address, origin]) => origin ?? address),
  );
});

test("the block page names the blocked site, never the address behind it", () => {
  const element = () => ({ textContent: "" });
  const elements = { site: element(), title: element(), message: element() };
  for (const [hash, site] of [
    ["#example.test/" + encodeURIComponent("http://example.test:18437/page.html"), "example.test"],
    ["#example.test", "example.test"],
  ]) {
    const context = vm.createContext({
      chrome: { runtime: { onMessage: event(), sendMessage: () => new Promise(() => {}) } },
      location: { hash },
      document: { getElementById: (id) => elements[id], body: {}, documentElement: { style: {} } },
    });
    vm.runInContext(readFileSync(new URL("dorved.js", folder), "utf8"), context);
    assert.equal(elements.site.textContent, site);
  }
});
