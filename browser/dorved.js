"use strict";
// Shows the blocked domain named after "#" (the tab's own address follows it after a "/") and the
// look Dorv gave the extension, all as text and class names, never as markup.
const api = globalThis.browser ?? globalThis.chrome;
const colors = ["primary", "secondary", "white", "black"];

function blockedSite(fragment) {
  const domain = /^[a-z0-9.-]+\//i.test(fragment) ? fragment.slice(0, fragment.indexOf("/")) : fragment;
  try {
    return decodeURIComponent(domain);
  } catch {
    return domain;
  }
}

document.getElementById("site").textContent = blockedSite(location.hash.slice(1));

function show(look) {
  if (!look || typeof look.title !== "string" || typeof look.message !== "string") return;
  const background = colors.includes(look.background) ? look.background : "black";
  const text = colors.includes(look.text) ? look.text : "white";
  document.body.className = "background-" + background + " text-" + text;
  document.documentElement.style.colorScheme = background === "white" ? "light" : "dark";
  document.getElementById("title").textContent = look.title;
  document.getElementById("message").textContent = look.message;
  document.title = look.title;
}

api.runtime.onMessage.addListener((message) => {
  if (message?.type === "look") show(message.look);
});
Promise.resolve(api.runtime.sendMessage({ type: "look?" })).then(show, () => {});
