// Dorv's extension: keeps a port to Dorv's native-messaging host open while the browser runs,
// answers Dorv's requests about this browser's windows and tabs, and sends tabs on blocked
// sites to the block page and back. It reads no page content and stores nothing: the block
// page's look Dorv sends is kept in memory and handed to the extension's own pages.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const hostName = "com.jqv.dorv.browser_host";
const blockPage = api.runtime.getURL("dorved.html");
const reconnectDelayMs = 5000;
let port = null;
let look = null;
// Block pages that asked for the look before Dorv sent it.
const waitingForLook = [];
const lookColors = ["primary", "secondary", "white", "black"];

// The look as Dorv's host checked it; anything else is dropped.
function checkedLook(message) {
  const keys = Object.keys(message).sort().join(",");
  if (keys !== "background,message,text,title,type") return null;
  if (typeof message.title !== "string" || message.title.length > 200) return null;
  if (typeof message.message !== "string" || message.message.length > 2000) return null;
  if (!lookColors.includes(message.background) || !lookColors.includes(message.text)) return null;
  return { title: message.title, message: message.message, background: message.background, text: message.text };
}

function takeLook(message) {
  const checked = checkedLook(message);
  if (!checked) return;
  look = checked;
  for (const respond of waitingForLook.splice(0)) respond(look);
  // Open block pages change at once; none open is no fault.
  Promise.resolve(api.runtime.sendMessage({ type: "look", look })).catch(() => {});
}

api.runtime.onMessage.addListener((message, sender, respond) => {
  if (sender.id !== api.runtime.id || message?.type !== "look?") return false;
  if (look) {
    respond(look);
    return false;
  }
  waitingForLook.push(respond);
  return true;
});

function family() {
  const agent = navigator.userAgent;
  if (/Firefox\//.test(agent)) return "firefox";
  const brands = (navigator.userAgentData?.brands ?? []).map((entry) => entry.brand);
  if (/Edg\//.test(agent) || brands.includes("Microsoft Edge")) return "edge";
  if (/Vivaldi/.test(agent) || brands.includes("Vivaldi")) return "vivaldi";
  if (navigator.brave || brands.includes("Brave")) return "brave";
  if (brands.includes("Google Chrome")) return "chrome";
  return "chromium";
}

// A host name without its final dot: "site.test." is the same site as "site.test".
function bareHost(name) {
  return String(name).toLowerCase().replace(/\.+$/, "");
}

function hostOf(address) {
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:" ? bareHost(url.hostname) : "";
  } catch {
    return "";
  }
}

function blockedDomain(address, domains) {
  const host = hostOf(address);
  if (!host) return null;
  for (const domain of domains) {
    const d = bareHost(domain);
    if (d && (host === d || host.endsWith("." + d))) return d;
  }
  return null;
}

// A block page's address: the blocked domain, then the address the tab showed, encoded whole.
function blockPageFor(domain, address) {
  return blockPage + "#" + domain + "/" + encodeURIComponent(address);
}

// Only the extension's own page is the block page; a site's page of the same name is a site's.
function isBlockPage(address) {
  return address === blockPage || address.startsWith(blockPage + "#") || address.startsWith(blockPage + "?");
}

// The http(s) address a block-page tab came from. Older builds left a bare domain (its https
// site) or the address itself after the "#".
function originOf(address) {
  if (!address.startsWith(blockPage + "#")) return null;
  const fragment = address.slice(blockPage.length + 1);
  let shown;
  try {
    shown = decodeURIComponent(/^[a-z0-9.-]+\//i.test(fragment) ? fragment.slice(fragment.indexOf("/") + 1) : fragment);
  } catch {
    return null;
  }
  if (/^https?:\/\//i.test(shown)) return hostOf(shown) ? shown : null;
  return /^[a-z0-9.-]+$/i.test(shown) ? "https://" + shown : null;
}

async function allTabs() {
  const windows = await api.windows.getAll({ populate: true, windowTypes: ["normal"] });
  return windows.flatMap((window) => window.tabs ?? []);
}

async function listWindows() {
  const windows = await api.windows.getAll({ populate: true, windowTypes: ["normal"] });
  return windows.map((window) => ({
    id: window.id,
    focused: !!window.focused,
    left: window.left ?? 0,
    top: window.top ?? 0,
    width: window.width ?? 0,
    height: window.height ?? 0,
    tabs: (window.tabs ?? []).map((tab) => ({
      id: tab.id,
      active: !!tab.active,
      url: tab.url ?? tab.pendingUrl ?? "",
      title: tab.title ?? "",
      // The page's size, where the site is drawn: Dorv's mask covers that and leaves the toolbars.
      width: tab.width ?? 0,
      height: tab.height ?? 0,
    })),
  }));
}

async function redirect(domains) {
  let changed = 0;
  for (const tab of await allTabs()) {
    const address = tab.url ?? tab.pendingUrl ?? "";
    if (isBlockPage(address)) continue;
    const domain = blockedDomain(address, domains);
    if (!domain) continue;
    await api.tabs.update(tab.id, { url: blockPageFor(domain, address) });
    ++changed;
  }
  return changed;
}

async function restore() {
  let changed = 0;
  for (const tab of await allTabs()) {
    const origin = originOf(tab.url ?? "");
    if (!origin) continue;
    await api.tabs.update(tab.id, { url: origin });
    ++changed;
  }
  return changed;
}

async function answer(request) {
  try {
    if (request.verb === "windows") return { type: "reply", id: request.id, ok: true, windows: await listWindows() };
    if (request.verb === "redirect")
      return { type: "reply", id: request.id, ok: true, changed: await redirect(request.domains ?? []) };
    if (request.verb === "restore") return { type: "reply", id: request.id, ok: true, changed: await restore() };
    return { type: "reply", id: request.id, ok: false, error: "unknown request" };
  } catch (error) {
    return { type: "reply", id: request.id, ok: false, error: String(error?.message ?? error) };
  }
}

function connect() {
  if (port) return;
  try {
    port = api.runtime.connectNative(hostName);
  } catch {
    port = null;
    setTimeout(connect, reconnectDelayMs);
    return;
  }
  port.onMessage.addListener(async (message) => {
    if (message?.type === "look") {
      takeLook(message);
      return;
    }
    if (message?.type !== "request" || !Number.isInteger(message.id)) return;
    const reply = await answer(message);
    port?.postMessage(reply);
  });
  port.onDisconnect.addListener(() => {
    port = null;
    setTimeout(connect, reconnectDelayMs);
  });
  port.postMessage({ type: "hello", browser: family(), version: 1 });
}

api.runtime.onStartup.addListener(connect);
api.runtime.onInstalled.addListener(connect);
api.tabs.onActivated.addListener(connect);
connect();
