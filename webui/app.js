// The set-up page: lists the networks, asks for a rescan and sends the
// connect request. SSIDs come from the air, so they only ever become text
// nodes, never markup.
"use strict";

const listEl = document.getElementById("networks");
const listStatus = document.getElementById("list-status");
const rescanButton = document.getElementById("rescan");
const form = document.getElementById("connect");
const ssidInput = document.getElementById("ssid");
const pskInput = document.getElementById("psk");
const tokenInput = document.getElementById("token");
const connectStatus = document.getElementById("connect-status");

// NetworkManager reports strength in per cent; four bars like a phone.
function bars(strength) {
  if (strength >= 75) return 4;
  if (strength >= 50) return 3;
  if (strength >= 25) return 2;
  return strength > 0 ? 1 : 0;
}

function signalIndicator(strength) {
  const box = document.createElement("span");
  box.className = "signal";
  box.setAttribute("aria-hidden", "true");
  const lit = bars(strength);
  for (let i = 1; i <= 4; i++) {
    const bar = document.createElement("span");
    if (i <= lit) bar.className = "on";
    box.appendChild(bar);
  }
  return box;
}

function markSelected() {
  for (const item of listEl.children) {
    item.classList.toggle("selected", item.dataset.ssid === ssidInput.value);
  }
}

function networkItem(net) {
  const item = document.createElement("li");
  item.dataset.ssid = net.ssid;
  const button = document.createElement("button");
  button.type = "button";
  button.setAttribute("aria-label", net.ssid + ", signal " + net.strength + " per cent");

  const name = document.createElement("span");
  name.className = "ssid";
  name.appendChild(document.createTextNode(net.ssid));

  const right = document.createElement("span");
  right.className = "right";
  const figure = document.createElement("span");
  figure.className = "strength";
  figure.appendChild(document.createTextNode(net.strength + "%"));
  right.appendChild(figure);
  right.appendChild(signalIndicator(net.strength));

  button.appendChild(name);
  button.appendChild(right);
  button.addEventListener("click", () => {
    ssidInput.value = net.ssid;
    markSelected();
    pskInput.focus();
  });
  item.appendChild(button);
  return item;
}

// Strongest first, as a WiFi picker shows them; equal strengths by name, in
// the order of the names' code points (the API's own order is by bytes,
// which for UTF-8 is the same).
function byCodePoints(a, b) {
  const x = Array.from(a, (c) => c.codePointAt(0));
  const y = Array.from(b, (c) => c.codePointAt(0));
  for (let i = 0; i < x.length && i < y.length; i++) {
    if (x[i] !== y[i]) return x[i] - y[i];
  }
  return x.length - y.length;
}

function strongestFirst(nets) {
  return nets.slice().sort((a, b) => b.strength - a.strength || byCodePoints(a.ssid, b.ssid));
}

function setText(el, text) {
  el.textContent = text;
}

async function loadNetworks() {
  setText(listStatus, "Loading…");
  try {
    const response = await fetch("/api/v1/wifi", { cache: "no-store" });
    if (!response.ok) throw new Error("status " + response.status);
    const nets = await response.json();
    listEl.replaceChildren(...strongestFirst(nets).map(networkItem));
    markSelected();
    setText(listStatus, nets.length === 0 ? "No networks found." : "");
  } catch (err) {
    listEl.replaceChildren();
    setText(listStatus, "Could not load the networks.");
  }
}

async function rescan() {
  rescanButton.disabled = true;
  setText(listStatus, "Scanning…");
  try {
    await fetch("/api/v1/wifi/scan", { method: "POST" });
  } catch (err) {
    // The list below shows whatever the device sees now.
  }
  await loadNetworks();
  rescanButton.disabled = false;
}

async function connect(event) {
  event.preventDefault();
  const body = { ssid: ssidInput.value, psk: pskInput.value };
  if (tokenInput.value !== "") body.token = tokenInput.value;
  setText(connectStatus, "Sending…");
  try {
    const response = await fetch("/api/v1/wifi/connect", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (response.ok) {
      setText(connectStatus, "The connect request was sent to the device for " + body.ssid + ".");
    } else {
      setText(connectStatus, "The device refused the request (status " + response.status + ").");
    }
  } catch (err) {
    setText(connectStatus, "The request could not be sent.");
  }
}

rescanButton.addEventListener("click", rescan);
ssidInput.addEventListener("input", markSelected);
form.addEventListener("submit", connect);
loadNetworks();
