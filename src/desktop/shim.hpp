#pragma once
// The page shim the shell injects into the top frame of packaged pages. It carries the
// per-launch token in a closure (never on `window`) and exposes `window.__LODE__`.
//
// Wire format to the shell: one string "TOKEN\x1fKIND\x1fNAME\x1fJSON" where KIND is
// c (command), o (shell operation), s / u (listen / unlisten), e (emit). The reply is one
// string: "1" + JSON of the answer, or "0" + the error text.
// Events arrive as one call per animation frame: __lodeDeliver([[name, payload], ...]).
#include <string>
#include <string_view>

namespace lode::desktop {

inline constexpr std::string_view kShimSource = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== '@SCHEME@:' || location.host !== 'app') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lode;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = '@TOKEN@';
  const SEP = '\u001f';
  const send = (kind, name, args) =>
    post(token + SEP + kind + SEP + name + SEP + (args === undefined ? '{}' : JSON.stringify(args))).then((r) => {
      if (typeof r !== 'string' || r.length === 0) throw 'invalid reply from the shell';
      if (r[0] === '1') return r.length > 1 ? JSON.parse(r.slice(1)) : null;
      throw r.slice(1);
    });
  const listeners = new Map();
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const h of [...set]) {
        try { h({ event, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  const listen = (event, handler) => {
    let set = listeners.get(event);
    if (!set) {
      listeners.set(event, (set = new Set()));
      send('s', event).catch((e) => console.error(e));
    }
    const h = (e) => handler(e);
    set.add(h);
    return () => {
      const cur = listeners.get(event);
      if (!cur || !cur.delete(h)) return;
      if (cur.size === 0) {
        listeners.delete(event);
        send('u', event).catch(() => {});
      }
    };
  };
  Object.defineProperty(window, '__lodeDeliver', { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, '__LODE__', {
    value: Object.freeze({
      label: '@LABEL@',
      invoke: (name, args) => send('c', String(name), args === undefined ? {} : args),
      op: (name, args) => send('o', String(name), args === undefined ? {} : args),
      listen,
      emit: (event, payload) => send('e', String(event), payload === undefined ? null : payload),
    }),
    writable: false,
    configurable: false,
  });
})();)JS";

// The shim for one window: token and label are plain [0-9a-zA-Z-] text, checked by the caller.
inline std::string shim_for(std::string_view token, std::string_view label, std::string_view scheme) {
  std::string s(kShimSource);
  auto put = [&s](std::string_view key, std::string_view value) {
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
      s.replace(at, key.size(), value);
  };
  put("@TOKEN@", token);
  put("@LABEL@", label);
  put("@SCHEME@", scheme);
  return s;
}

}  // namespace lode::desktop
