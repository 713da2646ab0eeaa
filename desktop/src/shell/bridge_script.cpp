#include "shell/bridge_script.hpp"

namespace velmora_studio_lib::shell {

std::string_view page_world_script() {
  return R"JS((() => {
  "use strict";
  if (window !== window.top || "__VELMORA_SHELL__" in window) return;
  const REQUEST = "velmora-shell:request";
  const REPLY = "velmora-shell:reply";
  const EVENTS = "velmora-shell:events";
  // Page code may replace document.dispatchEvent; the bridge keeps its own.
  const dispatch = EventTarget.prototype.dispatchEvent;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const fromBase64 = (text) => {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  };
  const asBytes = (value) => {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  };
  const headerObject = (headers) => {
    const entries = headers instanceof Headers ? [...headers.entries()] : Object.entries(headers);
    return Object.fromEntries(entries.map(([name, value]) => [name, String(value)]));
  };

  function invoke(cmd, args, headers) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const request = { id, cmd: String(cmd) };
      const bytes = asBytes(args);
      if (bytes) request.binary = toBase64(bytes);
      else request.args = args === undefined ? {} : args;
      let text;
      try {
        if (headers !== undefined && headers !== null) request.headers = headerObject(headers);
        text = JSON.stringify(request);
      } catch (error) {
        reject(`invalid args for command ${request.cmd}: ${error}`);
        return;
      }
      pending.set(id, { resolve, reject });
      dispatch.call(document, new CustomEvent(REQUEST, { detail: text }));
    });
  }

  document.addEventListener(REPLY, (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch {
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(typeof reply.binary === "string" ? fromBase64(reply.binary) : reply.value);
    else waiting.reject(reply.error);
  });

  document.addEventListener(EVENTS, (event) => {
    if (typeof event.detail !== "string") return;
    let batch;
    try {
      batch = JSON.parse(event.detail);
    } catch {
      return;
    }
    for (const { event: name, payload } of batch) {
      const handlers = listeners.get(name);
      if (!handlers) continue;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  });

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const id = nextId++;
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    // Registered here first, so that an event sent right after the native
    // side has the listener is not missed.
    handlers.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      handlers.delete(id);
      if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
      invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  }

  Object.defineProperty(window, "__VELMORA_SHELL__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
}

std::string_view bridge_world_script() {
  return R"JS((() => {
  "use strict";
  if (window !== window.top) return;
  const bridge = window.webkit.messageHandlers.velmoraShellBridge;
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener("velmora-shell:request", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    bridge.postMessage(text).then(
      (reply) => send("velmora-shell:reply", reply),
      (error) => {
        let id = null;
        try {
          id = JSON.parse(text).id;
        } catch {}
        send("velmora-shell:reply", JSON.stringify({ id, ok: false, error: String((error && error.message) || error) }));
      },
    );
  });
  globalThis.__velmoraShellDeliver = (text) => send("velmora-shell:events", text);
})();
)JS";
}

}  // namespace velmora_studio_lib::shell
