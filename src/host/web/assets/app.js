// The web face of quib host. The host pushes the watch face as server-sent
// events (the whole face once, then only what changed); this script draws it,
// keeps timer texts live, and sends changes with the token the page was
// served with.
"use strict";

const token = document.querySelector('meta[name="quib-token"]').content;
const familyTitles = {
  accessoryCircular: "Circular",
  accessoryRectangular: "Rectangular",
  accessoryInline: "Inline",
  accessoryCorner: "Corner",
};
const zones = {
  accessoryInline: "zone-inline",
  accessoryCircular: "zone-circular",
  accessoryRectangular: "zone-rectangular",
};

let clockOffset = 0; // host clock minus this one, in milliseconds
let lastState = null;
const pending = new Map(); // placement id -> true while its action runs and the host reloads

// ---- small helpers ----

function el(tag, attributes = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === "text") e.textContent = v;
    else if (k === "class") e.className = v;
    else if (k === "dataset") Object.assign(e.dataset, v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children) if (c) e.append(c);
  return e;
}

function icon(className) {
  return el("span", { class: "q-symbol " + className, "aria-hidden": "true" });
}

async function api(method, path, body) {
  const options = { method, headers: { "X-Quib-Token": token } };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let data = null;
  if (response.status !== 204) {
    const text = await response.text();
    try {
      data = JSON.parse(text);
    } catch {
      data = { error: { description: text.trim() || response.statusText } };
    }
  }
  return { status: response.status, ok: response.ok, data };
}

function errorText(result) {
  const text = (result.data && result.data.error && result.data.error.description) || "Something went wrong.";
  // Each start of quib host has a new token; a page from before it is refused.
  if (result.status === 403) return `${text} — if quib host was restarted, reload this page.`;
  if (result.status === 401) return "Signed out: open the sign-in link quib host printed when it started.";
  return text;
}

let toastTimer = 0;
function toast(text, isError) {
  const t = document.getElementById("toast");
  t.textContent = text;
  t.dataset.kind = isError ? "error" : "info";
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 6000);
}

// ---- timer texts: count down to their date, then up from it ----

function timerString(target, now) {
  const delta = (target - now) / 1000;
  const total = delta > 0 ? Math.ceil(delta) : Math.floor(-delta);
  const h = Math.floor(total / 3600);
  const m = Math.floor(total / 60) % 60;
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

function tick() {
  const now = Date.now() + clockOffset;
  for (const t of document.querySelectorAll(".q-timer[data-timer-target]")) {
    if (t.closest(".q-redacted")) continue; // redacted stays redacted
    const target = Date.parse(t.dataset.timerTarget);
    if (!Number.isNaN(target)) t.textContent = timerString(target, now);
  }
  const d = new Date(now);
  document.getElementById("watch-time").textContent =
    `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
}

// ---- the watch face ----

function slotFor(container, p, scale) {
  let slot = container.querySelector(`:scope > .slot[data-id="${CSS.escape(p.id)}"]`);
  if (!slot) {
    slot = el("div", { class: "slot", dataset: { id: p.id, kind: p.kind, family: p.family, scale } });
    slot.classList.add("q-family-" + p.family);
  }
  if (slot.dataset.rendered !== p.html) {
    slot.innerHTML = p.html;
    slot.dataset.rendered = p.html;
    slot.needsFit = true;
  }
  slot.classList.toggle("q-loading", p.loading);
  slot.classList.toggle("q-pending", pending.has(p.id));
  slot.classList.toggle("q-problem", !!p.problem);
  slot.title = p.problem || "";
  return slot;
}

function cardFor(p) {
  const cards = document.getElementById("cards");
  let card = cards.querySelector(`:scope > .card[data-id="${CSS.escape(p.id)}"]`);
  if (!card) {
    const remove = el("button", { type: "button", class: "link remove", text: "Remove" });
    remove.addEventListener("click", () => removePlacement(p.id));
    card = el("article", { class: "card", dataset: { id: p.id } }, [
      el("header", {}, [el("span", { class: "card-title" }), el("span", { class: "card-family" })]),
      el("div", { class: "card-body" }),
      el("footer", {}, [el("span", { class: "card-status" }), remove]),
    ]);
  }
  card.querySelector(".card-title").textContent =
    p.displayName + (p.instance ? " · " + p.instance.display : "");
  card.querySelector(".card-family").textContent = familyTitles[p.family] || p.family;
  const body = card.querySelector(".card-body");
  body.append(slotFor(body, p, "large"));
  const status = [];
  if (p.problem) status.push(p.problem);
  else if (pending.has(p.id)) status.push("running…");
  else if (p.loading) status.push("loading…");
  if (p.placeholder) status.push("placeholder");
  if (p.sample) status.push("sample data, redacted");
  if (!p.problem && p.nextReload) status.push("next reload " + new Date(p.nextReload).toLocaleTimeString());
  card.querySelector(".card-status").textContent = status.join(" · ");
  return card;
}

// Text with a minimum scale factor shrinks, down to that factor, until it fits.
function fitText(root) {
  for (const e of root.querySelectorAll("[data-minimum-scale]")) {
    e.style.fontSize = "";
    const factor = Number(e.dataset.minimumScale) || 1;
    const title = e.querySelector(".q-label-title") || e;
    const size = parseFloat(getComputedStyle(e).fontSize);
    // The width does not shrink exactly with the size: a few rounds close in.
    for (let round = 0, current = size; round < 4; round++) {
      if (title.scrollWidth <= title.clientWidth || title.clientWidth === 0) break;
      current = Math.max(size * factor, current * (title.clientWidth / title.scrollWidth) - 0.1);
      e.style.fontSize = `${current.toFixed(2)}px`;
      if (current <= size * factor) break;
    }
  }
}

function zoneFor(p) {
  return document.getElementById(zones[p.family] || "zone-rectangular");
}

function fitVisible() {
  for (const slot of document.querySelectorAll(".slot")) {
    if (slot.needsFit && slot.offsetParent !== null) {
      fitText(slot);
      slot.needsFit = false;
    }
  }
}

// The host's time as of the newest event; kept with the face, since a redraw
// of the whole face sets the clock from it again.
function setNow(now) {
  const at = Date.parse(now);
  if (Number.isNaN(at)) return;
  clockOffset = at - Date.now();
  if (lastState) lastState.now = now;
}

function render(state) {
  lastState = state;
  setNow(state.now);
  const ids = new Set(state.placements.map((p) => p.id));
  for (const [id] of pending) {
    if (!ids.has(id)) pending.delete(id);
  }
  // Stale slots and cards go; the rest are updated in place and kept in order.
  for (const s of document.querySelectorAll(".watch .slot, #cards > .card")) {
    if (!ids.has(s.dataset.id)) s.remove();
  }
  const cards = document.getElementById("cards");
  for (const p of state.placements) {
    const zone = document.getElementById(zones[p.family] || "zone-rectangular");
    zone.append(slotFor(zone, p, "watch"));
    cards.append(cardFor(p));
  }
  document.getElementById("face-empty").hidden = state.placements.length > 0;
  fitVisible();
  renderPlaced(state);
  tick();
}

// The node of the first placement after `index` that has one in `container`.
function nextNode(container, index, selector) {
  const list = lastState.placements;
  for (let j = index + 1; j < list.length; j++) {
    const n = container.querySelector(`:scope > ${selector}[data-id="${CSS.escape(list[j].id)}"]`);
    if (n) return n;
  }
  return null;
}

// Draws one placement of lastState where placement order puts it.
function drawOne(index) {
  const p = lastState.placements[index];
  const zone = zoneFor(p);
  const slot = slotFor(zone, p, "watch");
  if (!slot.parentNode) zone.insertBefore(slot, nextNode(zone, index, ".slot"));
  const cards = document.getElementById("cards");
  const card = cardFor(p);
  if (!card.parentNode) cards.insertBefore(card, nextNode(cards, index, ".card"));
}

function placedText(p) {
  return `${p.displayName} · ${familyTitles[p.family] || p.family}` +
         (p.instance ? ` · ${p.instance.display}` : " · first server");
}

// A placement new or drawn anew.
function applyPlacement(change) {
  if (!lastState) return;
  setNow(change.now);
  const p = change.placement;
  const list = lastState.placements;
  const at = list.findIndex((q) => q.id === p.id);
  const before = at >= 0 ? list[at] : null;
  if (at >= 0) list.splice(at, 1);
  const index = Math.max(0, Math.min(Number(change.index) || 0, list.length));
  list.splice(index, 0, p);
  if (pending.get(p.id) === "reloading" && !p.loading) pending.delete(p.id);
  drawOne(index);
  document.getElementById("face-empty").hidden = true;
  if (!before || placedText(before) !== placedText(p)) renderPlaced(lastState);
  fitVisible();
  tick();
}

function applyRemoved(change) {
  if (!lastState) return;
  lastState.placements = lastState.placements.filter((p) => p.id !== change.id);
  pending.delete(change.id);
  for (const n of document.querySelectorAll(".watch .slot, #cards > .card")) {
    if (n.dataset.id === change.id) n.remove();
  }
  document.getElementById("face-empty").hidden = lastState.placements.length > 0;
  renderPlaced(lastState);
}

// What a reload changes for every placement: the loading marks (a bit each,
// in hex) and the next reload (seconds after "now").
function applyProgress(change) {
  if (!lastState) return;
  setNow(change.now);
  const base = Date.parse(change.now);
  const bits = typeof change.loading === "string" ? change.loading : null;
  // All of them in order, or only those that moved, by index.
  const all = Array.isArray(change.nextReload);
  const next = change.nextReload && typeof change.nextReload === "object" ? change.nextReload : null;
  lastState.placements.forEach((p, i) => {
    let changed = false;
    if (bits !== null) {
      const digit = parseInt(bits[i >> 2] || "0", 16) || 0;
      const loading = (digit & (8 >> (i & 3))) !== 0;
      changed = loading !== p.loading;
      p.loading = loading;
    }
    if (next !== null && (all || Object.prototype.hasOwnProperty.call(next, String(i)))) {
      const s = next[i];
      const at = typeof s === "number" && !Number.isNaN(base) ? new Date(base + s * 1000).toISOString() : null;
      changed = changed || at !== p.nextReload;
      p.nextReload = at;
    }
    if (pending.get(p.id) === "reloading" && !p.loading) {
      pending.delete(p.id);
      changed = true;
    }
    if (changed) drawOne(i);
  });
  tick();
}

// Redraws one placement's marks (pending, loading) from lastState.
function redrawMarks(id) {
  if (!lastState) return;
  const index = lastState.placements.findIndex((p) => p.id === id);
  if (index >= 0) drawOne(index);
}

async function tap(slot, button) {
  const id = slot.dataset.id;
  const buttons = [...slot.querySelectorAll("button[data-action]")];
  const index = buttons.indexOf(button);
  if (index < 0 || pending.has(id)) return;
  pending.set(id, true);
  redrawMarks(id);
  let result;
  try {
    result = await api("POST", `/api/placements/${encodeURIComponent(id)}/tap`,
                       { button: index, action: button.dataset.action });
  } catch (e) {
    result = { ok: false, data: { error: { description: String(e) } } };
  }
  if (!result.ok || result.data.error) {
    pending.delete(id);
    toast(errorText(result), true);
  } else if (result.data.settled) {
    pending.delete(id);
  } else {
    pending.set(id, "reloading");
  }
  // The tapped widget as it is now; the others come by the event stream.
  if (result.data && result.data.placement) {
    applyPlacement({ now: result.data.now, index: result.data.index, placement: result.data.placement });
  } else {
    redrawMarks(id);
  }
}

async function removePlacement(id) {
  const result = await api("DELETE", `/api/placements/${encodeURIComponent(id)}`);
  if (!result.ok) toast(errorText(result), true);
}

// ---- updates pushed by the host ----

// EventSource retries by itself only after a dropped connection; a refused
// one (the host busy, restarted, or the session gone) ends it for good. The
// page then connects again itself, waiting longer each time up to a limit,
// and starts over once a stream has stayed open a while.
const retry = { delay: 1000, max: 30000, timer: 0, openedAt: 0 };
let events = null;

function connect() {
  const live = document.getElementById("live");
  clearTimeout(retry.timer);
  events = new EventSource("/events");
  events.addEventListener("open", () => {
    retry.openedAt = Date.now();
    live.dataset.state = "live";
    live.textContent = "live";
  });
  events.addEventListener("error", () => {
    live.dataset.state = "lost";
    live.textContent = "reconnecting…";
    events.close();
    if (retry.openedAt && Date.now() - retry.openedAt > 60000) retry.delay = 1000;
    retry.openedAt = 0;
    // Spread the pages of one host out, so they do not all come back at once.
    const wait = retry.delay * (0.75 + Math.random() / 2);
    retry.delay = Math.min(retry.delay * 2, retry.max);
    retry.timer = setTimeout(connect, wait);
    checkSignedIn();
  });
  events.addEventListener("state", (event) => {
    const state = JSON.parse(event.data);
    // A widget whose action has run stays stale until the host has reloaded it.
    for (const p of state.placements) {
      if (pending.get(p.id) === "reloading" && !p.loading) pending.delete(p.id);
    }
    render(state);
  });
  events.addEventListener("placement", (event) => applyPlacement(JSON.parse(event.data)));
  events.addEventListener("removed", (event) => applyRemoved(JSON.parse(event.data)));
  events.addEventListener("progress", (event) => applyProgress(JSON.parse(event.data)));
  events.addEventListener("servers", (event) => serversArrived(JSON.parse(event.data)));
}

// A host started anew has a new secret: say how to get back in.
async function checkSignedIn() {
  try {
    const response = await fetch("/api/state", { method: "HEAD" });
    if (response.status === 401) {
      const live = document.getElementById("live");
      live.dataset.state = "signed-out";
      live.textContent = "signed out: open the link quib host printed";
    }
  } catch {
    // The host is away; the next attempt tells.
  }
}

// ---- gallery ----

async function loadGallery() {
  const result = await api("GET", "/api/gallery");
  if (!result.ok) return toast(errorText(result), true);
  const gallery = document.getElementById("gallery");
  gallery.replaceChildren();
  for (const w of result.data) {
    const families = el("div", { class: "families", role: "radiogroup", "aria-label": "Family" });
    w.families.forEach((f, i) => {
      families.append(el("label", { class: "family" }, [
        el("input", { type: "radio", name: "family-" + w.kind, value: f, checked: i === 0 }),
        document.createTextNode(" " + (familyTitles[f] || f)),
      ]));
    });
    const instance = el("select", { class: "instance-picker", name: "instance", dataset: { kind: w.kind } });
    const place = el("button", { type: "button", class: "primary", text: "Place" });
    const card = el("article", { class: "gallery-card", dataset: { kind: w.kind } }, [
      el("h3", { text: w.displayName }),
      el("p", { class: "description", text: w.description }),
      families,
      el("label", { class: "picker" }, [document.createTextNode("Server "), instance]),
      place,
    ]);
    place.addEventListener("click", async () => {
      const family = card.querySelector("input[type=radio]:checked").value;
      const body = { kind: w.kind, family };
      if (instance.value) body.instance = instance.value;
      const r = await api("POST", "/api/placements", body);
      if (!r.ok) return toast(errorText(r), true);
      toast(`${w.displayName} placed (${familyTitles[family] || family}).`);
    });
    gallery.append(card);
  }
  await loadInstanceOptions();
}

async function loadInstanceOptions() {
  for (const select of document.querySelectorAll(".instance-picker")) {
    const r = await api("GET", `/api/gallery/${encodeURIComponent(select.dataset.kind)}/options`);
    if (!r.ok) {
      toast(errorText(r), true);
      continue;
    }
    const chosen = select.value;
    select.replaceChildren(el("option", { value: "", text: "The first server" }));
    for (const section of r.data.sections) {
      for (const item of section.items) {
        const label = item.display + (item.subtitle ? ` (${item.subtitle})` : "");
        select.append(el("option", { value: item.identifier || "", text: label }));
      }
    }
    select.value = chosen;
    if (select.value !== chosen) select.value = "";
  }
}

function renderPlaced(state) {
  const list = document.getElementById("placed");
  list.replaceChildren();
  for (const p of state.placements) {
    const remove = el("button", { type: "button", class: "link remove", text: "Remove" });
    remove.addEventListener("click", () => removePlacement(p.id));
    list.append(el("li", { dataset: { id: p.id } }, [el("span", { text: placedText(p) }), remove]));
  }
  if (!state.placements.length) list.append(el("li", { class: "empty", text: "None yet." }));
}

// ---- actions ----

function parameterInput(action, p) {
  const field = el("div", { class: "field", dataset: { name: p.name, kind: p.kind } });
  const title = el("span", { class: "field-title", text: p.title + (p.optional ? " (optional)" : "") });
  field.append(title);
  let input;
  switch (p.kind) {
    case "flag":
      if (p.optional) {
        input = el("select", {}, [el("option", { value: "", text: "—" }),
                                  el("option", { value: "true", text: "On" }),
                                  el("option", { value: "false", text: "Off" })]);
      } else {
        input = el("input", { type: "checkbox" });
      }
      break;
    case "integer": {
      input = el("input", { type: "number", step: "1", inputmode: "numeric", required: !p.optional });
      if (p.stepper) {
        const minus = el("button", { type: "button", class: "step", text: "−", "aria-label": "less" });
        const plus = el("button", { type: "button", class: "step", text: "+", "aria-label": "more" });
        const step = (d) => { input.value = String((parseInt(input.value, 10) || 0) + d); };
        minus.addEventListener("click", () => step(-1));
        plus.addEventListener("click", () => step(1));
        field.append(el("span", { class: "stepper" }, [minus, input, plus]));
        input.dataset.role = "value";
        if (p.description) field.append(el("small", { text: p.description }));
        return field;
      }
      break;
    }
    case "date":
      input = el("input", { type: "datetime-local", step: "1", required: !p.optional });
      break;
    case "enumeration":
      input = el("select", {}, [p.optional ? el("option", { value: "", text: "—" }) : null,
                                ...p.cases.map((c) => el("option", { value: c.id, text: c.title }))]);
      break;
    case "entity":
      input = el("select", { class: "entity-picker", dataset: { action: action.name, parameter: p.name, optional: p.optional ? "1" : "" } });
      break;
    case "entities":
      input = el("div", { class: "entity-list", dataset: { action: action.name, parameter: p.name } });
      break;
    default:
      input = el("input", {});
  }
  input.dataset.role = "value";
  field.append(input);
  if (p.description) field.append(el("small", { text: p.description }));
  return field;
}

async function loadPickLists() {
  for (const e of document.querySelectorAll(".entity-picker, .entity-list")) {
    const path = `/api/actions/${encodeURIComponent(e.dataset.action)}/parameters/` +
                 `${encodeURIComponent(e.dataset.parameter)}/options`;
    const r = await api("GET", path);
    if (!r.ok) {
      e.replaceChildren(el(e.tagName === "SELECT" ? "option" : "span", { value: "", text: errorText(r) }));
      continue;
    }
    if (e.tagName === "SELECT") {
      const chosen = e.value;
      e.replaceChildren();
      if (e.dataset.optional) e.append(el("option", { value: "", text: "—" }));
      for (const item of r.data) {
        e.append(el("option", { value: item.id, text: item.title + (item.subtitle ? ` (${item.subtitle})` : "") }));
      }
      if (chosen) e.value = chosen;
    } else {
      e.replaceChildren(...r.data.map((item) => el("label", { class: "check" }, [
        el("input", { type: "checkbox", value: item.id }),
        document.createTextNode(" " + item.title),
      ])));
      if (!r.data.length) e.append(el("span", { class: "empty", text: "Nothing to choose from." }));
    }
  }
}

function readParameter(field) {
  const kind = field.dataset.kind;
  const input = field.querySelector('[data-role="value"]');
  switch (kind) {
    case "flag":
      if (input.type === "checkbox") return input.checked;
      return input.value === "" ? undefined : input.value === "true";
    case "integer":
      return input.value === "" ? undefined : Number(input.value);
    case "date":
      return input.value === "" ? undefined : new Date(input.value).toISOString();
    case "entities":
      return [...input.querySelectorAll("input:checked")].map((c) => c.value);
    default:
      return input.value === "" ? undefined : input.value;
  }
}

function showResult(box, result) {
  box.replaceChildren();
  box.hidden = false;
  box.dataset.kind = "result";
  if (!result.ok || result.data.error) {
    box.dataset.kind = "error";
    box.append(el("p", { text: errorText(result) }));
    return;
  }
  const r = result.data.result;
  if (r.dialog) box.append(el("p", { class: "dialog", text: r.dialog }));
  if (r.snippet) {
    const snippet = el("div", { class: "snippet" });
    snippet.innerHTML = r.snippet; // rendered and escaped by the host
    box.append(snippet);
  }
  if (r.url) {
    box.append(el("p", { text: (r.handedToDesktop ? "Opened " : "Would open ") + r.url }));
    if (r.detail) box.append(el("small", { text: r.detail }));
  }
  if (r.kind === "empty") box.append(el("p", { text: "Done." }));
}

async function loadActions() {
  const result = await api("GET", "/api/actions");
  if (!result.ok) return toast(errorText(result), true);
  const list = document.getElementById("actions");
  list.replaceChildren();
  for (const a of result.data) {
    const form = el("form", { class: "action", dataset: { action: a.name }, novalidate: true });
    form.append(el("h3", { text: a.title }), el("small", { class: "action-name", text: a.name }));
    if (a.summary) {
      // Each slot of the summary shows the title of the parameter it stands for.
      const titles = Object.fromEntries(a.parameters.map((p) => [p.name, p.title]));
      const summary = a.summary.replace(/\$\{(\w+)\}/g, (_, name) => `[${titles[name] || name}]`);
      form.append(el("p", { class: "summary", text: summary }));
    }
    for (const p of a.parameters) form.append(parameterInput(a, p));
    const run = el("button", { type: "submit", class: "primary", text: "Run" });
    const box = el("div", { class: "result", hidden: true, "aria-live": "polite" });
    form.append(run, box);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const parameters = {};
      for (const field of form.querySelectorAll(".field")) {
        const value = readParameter(field);
        if (value !== undefined) parameters[field.dataset.name] = value;
      }
      run.disabled = true;
      try {
        showResult(box, await api("POST", `/api/actions/${encodeURIComponent(a.name)}/run`, { parameters }));
      } finally {
        run.disabled = false;
      }
    });
    list.append(form);
  }
  await loadPickLists();
}

// ---- servers ----

async function loadServers() {
  const result = await api("GET", "/api/servers");
  if (!result.ok) {
    document.getElementById("servers").replaceChildren();
    return toast(errorText(result), true);
  }
  renderServers(result.data);
}

// The host tells when the stored servers change, here or in another program;
// the first word after connecting only says what the list is now.
let serversSeen = null;
async function serversArrived(change) {
  const version = change && typeof change.version === "string" ? change.version : null;
  if (version === null || version === serversSeen) return;
  const first = serversSeen === null;
  serversSeen = version;
  if (!first) await serversChanged();
}

function renderServers(list) {
  const body = document.getElementById("servers");
  body.replaceChildren();
  for (const s of list) {
    const remove = el("button", { type: "button", class: "link remove", text: "Remove" });
    remove.addEventListener("click", async () => {
      const r = await api("DELETE", `/api/servers/${encodeURIComponent(s.id)}`);
      if (!r.ok) return toast(errorText(r), true);
      await serversChanged();
    });
    const edit = el("button", { type: "button", class: "link edit", text: "Edit" });
    edit.addEventListener("click", () => startEditing(s));
    body.append(el("tr", { dataset: { id: s.id } }, [
      el("td", {}, [icon(s.icon)]),
      el("td", {}, [s.name, s.certificate && el("p", { class: "certificate-refused", text: s.certificate })]),
      el("td", { text: s.address + (s.apiPath ? " " + s.apiPath : "") }),
      el("td", { text: s.ssl ? "yes" : "no" }),
      el("td", { text: s.username || "—" }),
      el("td", { text: s.passwordSet ? "set" : "not set" }),
      el("td", {}, [edit, remove]),
    ]));
  }
  document.getElementById("servers-empty").hidden = list.length > 0;
}

async function serversChanged() {
  await loadServers();
  await loadInstanceOptions();
  await loadPickLists();
}

// The form adds a server, or edits the one chosen in place (its id and its
// widgets stay). Saving tests the connection first; a certificate that does
// not verify is trusted only after the user confirms its fingerprint.
let editing = null; // the server being edited, as listed
let offeredFingerprint = null; // shown, awaiting the user's confirmation

const serverForm = document.getElementById("server-form");

function formBody() {
  const f = serverForm.elements;
  const body = {
    name: f.name.value.trim(),
    host: f.host.value.trim(),
    ssl: f.ssl.checked,
    apiPath: f.apiPath.value,
    username: f.username.value,
  };
  // Editing: an empty password keeps the stored one.
  if (!editing || f.password.value !== "") body.password = f.password.value;
  body.port = f.port.value === "" ? 0 : Number(f.port.value);
  return body;
}

function showCheck(check) {
  const box = document.getElementById("server-check");
  box.hidden = false;
  box.replaceChildren();
  if (check.ok) {
    box.dataset.kind = "result";
    let protection = check.protection;
    if (check.protection === "paused" && check.pausedUntil) {
      protection = `paused until ${new Date(check.pausedUntil).toLocaleTimeString()}`;
    }
    box.append(el("p", { class: "check-ok", text: `Connected: version ${check.version || "unknown"}, protection ${protection}.` }));
  } else {
    box.dataset.kind = "error";
    box.append(el("p", { class: "check-error", text: check.error || "The server could not be reached." }));
  }
}

function offerCertificate(fingerprint) {
  offeredFingerprint = fingerprint || null;
  const panel = document.getElementById("server-certificate");
  panel.hidden = !offeredFingerprint;
  document.getElementById("server-fingerprint").textContent = offeredFingerprint || "";
}

function resetServerForm() {
  editing = null;
  serverForm.reset();
  document.getElementById("server-form-title").textContent = "Add a server";
  document.getElementById("server-save").textContent = "Add server";
  document.getElementById("server-cancel").hidden = true;
  serverForm.elements.password.placeholder = "";
  document.getElementById("server-check").hidden = true;
  offerCertificate(null);
}

function startEditing(s) {
  resetServerForm();
  editing = s;
  const f = serverForm.elements;
  f.name.value = s.name;
  f.host.value = s.host;
  f.port.value = s.port ? String(s.port) : "";
  f.ssl.checked = !!s.ssl;
  f.apiPath.value = s.apiPath || "";
  f.username.value = s.username || "";
  f.password.value = "";
  f.password.placeholder = s.passwordSet ? "unchanged" : "";
  document.getElementById("server-form-title").textContent = `Edit ${s.name}`;
  document.getElementById("server-save").textContent = "Save changes";
  document.getElementById("server-cancel").hidden = false;
  serverForm.scrollIntoView({ block: "nearest" });
}

async function saveServer(trustFingerprint) {
  const body = formBody();
  if (trustFingerprint) body.trustFingerprint = trustFingerprint;
  const r = editing
    ? await api("PATCH", `/api/servers/${encodeURIComponent(editing.id)}`, body)
    : await api("POST", "/api/servers", body);
  if (r.status === 409 && r.data && r.data.fingerprint) {
    showCheck({ ok: false, error: r.data.error && r.data.error.description });
    return offerCertificate(r.data.fingerprint);
  }
  if (!r.ok) return toast(errorText(r), true);
  // The password leaves the page once, with this request, and is not kept.
  serverForm.elements.password.value = "";
  const name = body.name;
  const wasEditing = !!editing;
  resetServerForm();
  if (r.data && r.data.test) showCheck(r.data.test);
  toast(`${name} ${wasEditing ? "saved" : "added"}.`);
  await serversChanged();
}

serverForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  offerCertificate(null);
  await saveServer(null);
});

document.getElementById("server-test").addEventListener("click", async () => {
  const body = formBody();
  if (editing) body.id = editing.id;
  if (!serverForm.elements.host.value.trim() && !editing) return toast("Enter the server's host first.", true);
  const button = document.getElementById("server-test");
  button.disabled = true;
  try {
    const r = await api("POST", "/api/servers/test", body);
    if (!r.ok) return toast(errorText(r), true);
    showCheck(r.data);
    offerCertificate(r.data.ok ? null : r.data.fingerprint);
  } finally {
    button.disabled = false;
  }
});

document.getElementById("server-trust").addEventListener("click", async () => {
  const fingerprint = offeredFingerprint;
  if (!fingerprint) return;
  offerCertificate(null);
  await saveServer(fingerprint);
});
document.getElementById("server-distrust").addEventListener("click", () => offerCertificate(null));
document.getElementById("server-cancel").addEventListener("click", resetServerForm);

// ---- statistics ----

const svgNs = "http://www.w3.org/2000/svg";
function svg(tag, attributes = {}, text) {
  const e = document.createElementNS(svgNs, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

function count(n) {
  return Number.isFinite(n) ? Math.round(n).toLocaleString() : "—";
}

// Queries and blocked queries per time unit, oldest first, as bars.
function chart(queries, blocked, units) {
  const width = 480, height = 140, top = 14, bottom = 18;
  // The host sends at most this many points; a page never draws more.
  const points = (list) => (Array.isArray(list) ? list.slice(-48) : []).map((v) => (Number.isFinite(v) && v > 0 ? v : 0));
  const q = points(queries);
  const b = points(blocked);
  const n = Math.max(q.length, b.length, 1);
  const max = Math.max(1, ...q, ...b);
  const step = width / n;
  const scale = (v) => ((height - top - bottom) * v) / max;
  const root = svg("svg", { class: "chart", viewBox: `0 0 ${width} ${height}`, role: "img" });
  root.append(svg("title", {}, `Queries and blocked queries per ${units || "time unit"}, oldest first`));
  for (let i = 0; i < n; i++) {
    const x = i * step + step * 0.1;
    const w = Math.max(1, step * 0.8);
    const hq = scale(q[i] || 0);
    const hb = scale(b[i] || 0);
    root.append(svg("rect", { class: "bar-queries", x, y: height - bottom - hq, width: w, height: hq }));
    root.append(svg("rect", { class: "bar-blocked", x, y: height - bottom - hb, width: w, height: hb }));
  }
  root.append(svg("text", { class: "axis", x: 2, y: 11 }, count(max)));
  root.append(svg("text", { class: "axis", x: 2, y: height - 4 }, `${n} ${units || ""} ago`));
  root.append(svg("text", { class: "axis", x: width - 2, y: height - 4, "text-anchor": "end" }, "now"));
  return root;
}

function topList(title, entries, cls) {
  const list = el("ol", { class: "top-list " + cls });
  for (const e of (Array.isArray(entries) ? entries : []).slice(0, 10)) {
    list.append(el("li", {}, [el("span", { class: "top-name", text: String(e.name) }),
                              el("span", { class: "top-count", text: count(e.count) })]));
  }
  if (!list.children.length) list.append(el("li", { class: "empty", text: "None." }));
  return el("section", { class: "top" }, [el("h4", { text: title }), list]);
}

function upstreamTable(upstreams) {
  const rows = (Array.isArray(upstreams) ? upstreams : []).slice(0, 10).map((u) => el("tr", {}, [
    el("td", { text: String(u.name) }),
    el("td", { text: count(u.responses) }),
    el("td", { text: Number.isFinite(u.avgTime) ? `${(u.avgTime * 1000).toFixed(1)} ms` : "—" }),
  ]));
  if (!rows.length) return el("section", { class: "top" }, [el("h4", { text: "Upstreams" }), el("p", { class: "empty", text: "None reported." })]);
  return el("section", { class: "top" }, [
    el("h4", { text: "Upstreams" }),
    el("table", { class: "upstreams" }, [
      el("thead", {}, [el("tr", {}, [el("th", { text: "Upstream" }), el("th", { text: "Answers" }), el("th", { text: "Average time" })])]),
      el("tbody", {}, rows),
    ]),
  ]);
}

function statisticsCard(server) {
  const card = el("article", { class: "stat-card", dataset: { id: server.id } });
  const refresh = el("button", { type: "button", class: "link", text: "Fetch now" });
  refresh.addEventListener("click", async () => {
    refresh.disabled = true;
    const r = await api("POST", `/api/statistics/${encodeURIComponent(server.id)}/refresh`);
    refresh.disabled = false;
    if (!r.ok) return toast(errorText(r), true);
    card.replaceWith(statisticsCard(r.data));
  });
  const s = server.statistics;
  const meta = [server.address];
  if (s && s.updated) {
    const at = new Date(s.updated);
    meta.push("updated " + (Number.isNaN(at.getTime()) ? "at an unknown time" : at.toLocaleString()));
    meta.push(server.source === "widget" ? "from a placed widget" : "fetched for this view");
  }
  card.append(el("header", {}, [
    el("h3", {}, [icon(server.icon || ""), document.createTextNode(server.name)]),
    el("p", { class: "stat-meta", text: meta.join(" · ") }),
    refresh,
  ]));
  if (!s) {
    card.append(el("p", { class: "empty", text: "No statistics held for this server yet: fetch them now, or place a Dashboard widget for it." }));
    return card;
  }
  const share = s.numDnsQueries > 0 ? ` (${((100 * s.numBlockedFiltering) / s.numDnsQueries).toFixed(1)} %)` : "";
  card.append(el("dl", { class: "stat-totals" }, [
    el("dt", { text: "Queries" }), el("dd", { class: "total-queries", text: count(s.numDnsQueries) }),
    el("dt", { text: "Blocked" }), el("dd", { class: "total-blocked", text: count(s.numBlockedFiltering) + share }),
    el("dt", { text: "Average processing" }),
    el("dd", { text: Number.isFinite(s.avgProcessingTime) ? `${(s.avgProcessingTime * 1000).toFixed(1)} ms` : "—" }),
  ]));
  card.append(el("figure", { class: "stat-chart" }, [
    chart(s.queries, s.blocked, s.timeUnits),
    el("figcaption", {}, [el("span", { class: "key key-queries", text: "queries" }), el("span", { class: "key key-blocked", text: "blocked" })]),
  ]));
  card.append(el("div", { class: "stat-lists" }, [
    topList("Top clients", s.topClients, "clients"),
    topList("Top queried domains", s.topQueriedDomains, "queried"),
    topList("Top blocked domains", s.topBlockedDomains, "blocked"),
    upstreamTable(s.upstreams),
  ]));
  return card;
}

async function loadStatistics() {
  const result = await api("GET", "/api/statistics");
  if (!result.ok) return toast(errorText(result), true);
  const box = document.getElementById("statistics");
  box.replaceChildren(...result.data.map(statisticsCard));
  document.getElementById("statistics-empty").hidden = result.data.length > 0;
}

document.getElementById("statistics-reload").addEventListener("click", loadStatistics);

// ---- tabs and start ----

function showTab(name) {
  for (const b of document.querySelectorAll(".tab-button")) {
    b.setAttribute("aria-selected", String(b.dataset.tab === name));
  }
  for (const t of document.querySelectorAll(".tab")) t.hidden = t.id !== "tab-" + name;
  if (name === "face" && lastState) render(lastState);
  if (name === "gallery") loadInstanceOptions();
  if (name === "actions") loadPickLists();
  if (name === "servers") loadServers();
  if (name === "statistics") loadStatistics();
}

for (const b of document.querySelectorAll(".tab-button")) {
  b.addEventListener("click", () => showTab(b.dataset.tab));
}

document.addEventListener("click", (event) => {
  const button = event.target.closest(".slot button[data-action]");
  if (!button) return;
  event.preventDefault();
  tap(button.closest(".slot"), button);
});

connect();
loadGallery();
loadActions();
loadServers();
setInterval(tick, 1000);
tick();
