// The device's own page: status, the focus timer through snapshots, brightness and volume, and
// the live screen (screen.js).
// Everything goes through the device's HTTP API on the same origin.
"use strict";

const $ = (id) => document.getElementById(id);
const TOKEN_KEY = "dova-api-token";

let snapshot = null;      // the last snapshot read from the device
let snapshotAt = 0;       // performance.now() when it was read
let busy = false;         // a timer action is on its way

class ApiError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

// One API call; the JSON answer, or an ApiError with the device's error text. In key mode a
// refused call asks for the access key once and tries again.
async function api(method, path, body, retried) {
  const headers = {};
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) headers["X-API-Token"] = token;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  let response;
  try {
    response = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch (e) {
    setConnection(false);
    throw new ApiError(0, "The device does not answer");
  }
  setConnection(true);
  let data = null;
  try {
    data = await response.json();
  } catch (e) {
    data = null;
  }
  if (response.status === 403 && !retried) {
    const key = window.prompt("Access key of this device");
    if (key) {
      sessionStorage.setItem(TOKEN_KEY, key);
      return api(method, path, body, true);
    }
  }
  if (!response.ok) throw new ApiError(response.status, (data && data.error) || response.statusText);
  return data;
}

function setConnection(up) {
  const badge = $("connection");
  badge.textContent = up ? "connected" : "offline";
  badge.className = "badge " + (up ? "ok" : "down");
}

function showError(e) {
  $("error").textContent = e ? String(e.message || e) : "";
}

// ---- status ----

async function refreshStatus() {
  try {
    const [status, name] = await Promise.all([api("GET", "/api/status"), api("GET", "/api/name")]);
    $("device-name").textContent = name.name;
    document.title = name.name;
    const power = status.power;
    $("status-battery").textContent = power.battery_charge + " % (" + (power.battery_voltage / 1000).toFixed(2) + " V)";
    $("status-power").textContent = power.state + (power.usb_voltage > 0 ? ", USB " + (power.usb_voltage / 1000).toFixed(1) + " V" : "");
    $("status-uptime").textContent = status.system.uptime;
    $("status-version").textContent = status.system.version;
  } catch (e) {
    showError(e);
  }
}

// ---- timer ----

function leftNow() {
  const body = snapshot && snapshot.snapshot;
  if (!body) return 0;
  const left = body.type === "INTERVAL" ? body.current_interval_time_left_ms : body.time_left_ms;
  if (left === undefined) return 0;
  const elapsed = body.is_paused ? 0 : performance.now() - snapshotAt;
  return Math.max(0, left - elapsed);
}

function format(ms) {
  const total = Math.ceil(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const mm = String(m).padStart(2, "0") + ":" + String(s).padStart(2, "0");
  return h > 0 ? h + ":" + mm : mm;
}

function renderTimer() {
  const body = snapshot && snapshot.snapshot;
  const type = body ? body.type : "NOT_STARTED";
  const running = type !== "NOT_STARTED";
  const paused = running && body.is_paused;
  const kinds = { NOT_STARTED: "Not started", INFINITE: "Occupied", SIMPLE: "Countdown", INTERVAL: "Intervals" };
  $("timer-kind").textContent = kinds[type] + (paused ? " · paused" : "");
  if (type === "SIMPLE" || type === "INTERVAL") {
    $("timer-left").textContent = format(leftNow());
  } else {
    $("timer-left").textContent = type === "INFINITE" ? "∞" : "--:--";
  }
  if (type === "INTERVAL") {
    const index = body.current_interval;
    const cycles = body.interval_settings.interval_work_cycles_count;
    $("timer-phase").textContent = (index % 2 ? "Rest" : "Work") + " " + (Math.floor(index / 2) + 1) + " of " + cycles;
  } else {
    $("timer-phase").textContent = "";
  }
  $("timer-start").disabled = busy || (running && !paused);
  $("timer-pause").disabled = busy || !running || paused;
  $("timer-skip").disabled = busy || !running;
  $("timer-stop").disabled = busy || !running;
  $("timer-setup").hidden = running;
}

async function refreshTimer() {
  try {
    const fresh = await api("GET", "/api/dova/snapshot");
    snapshot = fresh;
    snapshotAt = performance.now();
    renderTimer();
  } catch (e) {
    showError(e);
  }
}

function uuid() {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return h.slice(0, 8) + "-" + h.slice(8, 12) + "-" + h.slice(12, 16) + "-" + h.slice(16, 20) + "-" + h.slice(20);
}

// A set-up field within the range the timer accepts.
function field(id, fallback, min, max) {
  const v = parseInt($(id).value, 10);
  return Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;
}

// A new session from the set-up fields.
function newSession() {
  const mode = $("setup-mode").value;
  const body = { type: mode, card_id: uuid(), is_paused: false };
  const work = field("setup-work", 25, 5, 480) * 60000;
  if (mode === "SIMPLE") body.time_left_ms = work;
  if (mode === "INTERVAL") {
    body.current_interval = 0;
    body.current_interval_time_total_ms = work;
    body.current_interval_time_left_ms = work;
    body.interval_settings = {
      type: "INTERVAL",
      interval_work_ms: work,
      interval_rest_ms: field("setup-rest", 5, 5, 480) * 60000,
      interval_work_cycles_count: field("setup-cycles", 4, 2, 35),
      is_autostart_enabled: $("setup-autostart").checked,
    };
  }
  return body;
}

// The current session as it stands now, with the remaining time brought up to date.
function currentSession() {
  const body = JSON.parse(JSON.stringify(snapshot.snapshot));
  const left = Math.round(leftNow());
  if (body.type === "SIMPLE") body.time_left_ms = left;
  if (body.type === "INTERVAL") body.current_interval_time_left_ms = left;
  return body;
}

function nextInterval(body) {
  if (body.type !== "INTERVAL") return { type: "NOT_STARTED" };
  const settings = body.interval_settings;
  const index = body.current_interval + 1;
  if (index >= 2 * settings.interval_work_cycles_count - 1) return { type: "NOT_STARTED" };
  const total = index % 2 ? settings.interval_rest_ms : settings.interval_work_ms;
  body.current_interval = index;
  body.current_interval_time_total_ms = total;
  body.current_interval_time_left_ms = total;
  body.is_paused = !settings.is_autostart_enabled;
  return body;
}

// Sends a snapshot stamped just after the one read: the device takes it as the newest action.
async function send(body) {
  if (!snapshot) return;
  busy = true;
  renderTimer();
  const stamp = snapshot.snapshot_timestamp_ms + Math.max(1, Math.round(performance.now() - snapshotAt));
  try {
    await api("PUT", "/api/dova/snapshot", { snapshot: body, snapshot_timestamp_ms: stamp });
    showError(null);
  } catch (e) {
    showError(e);
  }
  // The timer applies the snapshot on its own thread; read back what it made of it.
  await new Promise((resolve) => setTimeout(resolve, 250));
  busy = false;
  await refreshTimer();
}

function onStart() {
  const body = snapshot.snapshot;
  if (body.type === "NOT_STARTED") return send(newSession());
  const session = currentSession();
  session.is_paused = false;
  return send(session);
}

function onPause() {
  const session = currentSession();
  session.is_paused = true;
  return send(session);
}

function onSkip() {
  return send(nextInterval(currentSession()));
}

function onStop() {
  return send({ type: "NOT_STARTED" });
}

// ---- brightness and volume ----

function showBrightness(which, value) {
  const auto = value === "auto";
  $(which + "-auto").checked = auto;
  $(which).disabled = auto;
  if (!auto) $(which).value = value;
  $(which + "-value").textContent = auto ? "auto" : value + " %";
}

async function refreshControls() {
  try {
    const b = await api("GET", "/api/display/brightness");
    showBrightness("front", b.front);
    showBrightness("back", b.back);
    $("brightness-note").textContent = "";
  } catch (e) {
    for (const id of ["front", "back", "front-auto", "back-auto"]) $(id).disabled = true;
    $("brightness-note").textContent = e.status === 503 ? "Brightness is not available right now." : e.message;
  }
  try {
    const v = await api("GET", "/api/audio/volume");
    $("volume").value = v.volume;
    $("volume-value").textContent = v.volume + " %";
  } catch (e) {
    showError(e);
  }
}

async function setBrightness(which) {
  const value = $(which + "-auto").checked ? "auto" : $(which).value;
  try {
    await api("POST", "/api/display/brightness?" + which + "=" + encodeURIComponent(value));
    showBrightness(which, value);
    showError(null);
  } catch (e) {
    showError(e);
  }
}

async function setVolume() {
  const value = $("volume").value;
  try {
    await api("POST", "/api/audio/volume?volume=" + encodeURIComponent(value));
    $("volume-value").textContent = value + " %";
    showError(null);
  } catch (e) {
    showError(e);
  }
}

// ---- live screen ----

function startScreen() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const view = new DovaScreen.ScreenView($("screen-canvas"), {
    // The key, when the page has one, goes in the query: a browser's WebSocket sends no headers.
    url: () => {
      const token = sessionStorage.getItem(TOKEN_KEY);
      return scheme + "//" + location.host + "/api/screen/ws" + (token ? "?x-api-token=" + encodeURIComponent(token) : "");
    },
    scale: 4,
    onstate: (text) => ($("screen-state").textContent = text),
  });
  $("screen-front").addEventListener("click", () => view.show(0));
  $("screen-back").addEventListener("click", () => view.show(1));
  view.start();
  window.screenView = view;
}

// ---- start ----

function start() {
  $("timer-start").addEventListener("click", onStart);
  $("timer-pause").addEventListener("click", onPause);
  $("timer-skip").addEventListener("click", onSkip);
  $("timer-stop").addEventListener("click", onStop);
  for (const which of ["front", "back"]) {
    $(which).addEventListener("change", () => setBrightness(which));
    $(which).addEventListener("input", () => ($(which + "-value").textContent = $(which).value + " %"));
    $(which + "-auto").addEventListener("change", () => setBrightness(which));
  }
  $("volume").addEventListener("change", setVolume);
  $("volume").addEventListener("input", () => ($("volume-value").textContent = $("volume").value + " %"));
  startScreen();
  refreshStatus();
  refreshTimer();
  refreshControls();
  setInterval(refreshStatus, 5000);
  setInterval(() => { if (!busy) refreshTimer(); }, 2000);
  setInterval(renderTimer, 250);
}

start();
