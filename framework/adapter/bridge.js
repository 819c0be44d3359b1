// The page's bridge to the core, shared by both transports. It is pasted inside one function
// together with a transport file, so nothing here leaks into the page's globals except the bridge.
// `extra` adds transport-specific members (the window's picture socket hand-over).
function makeBridge(kind, send, extra) {
  let nextId = 1;
  let broken = '';
  const pending = new Map();
  const handlers = new Map();

  function fail(reason) {
    broken = reason;
    for (const p of pending.values()) p.reject(reason);
    pending.clear();
  }

  // A refusal with a code (util::codes: "exists") reads as its sentence wherever it is shown as
  // text, and the page tests its code to offer a choice.
  function refusal(message, code) {
    return Object.freeze({ message, code, toString: () => message });
  }

  // Hands one event's payload to its handlers: JSON text from the channel, or an object with its
  // pixels from the picture socket.
  function dispatch(event, payload) {
    const set = handlers.get(event);
    if (!set) return;
    for (const h of Array.from(set)) {
      try {
        h(payload);
      } catch (e) {
        console.error('bridge: event handler failed', e);
      }
    }
  }

  // A successful reply is its header line and then the value's JSON text, handed on as it is (a
  // slice, not a copy); every other message is one JSON object without a line break.
  function receive(text) {
    const nl = text.slice(0, 256).indexOf('\n');
    let m;
    try {
      m = JSON.parse(nl < 0 ? text : text.slice(0, nl));
    } catch (e) {
      console.error('bridge: unreadable message', e);
      return;
    }
    if (m.t === 'reply') {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok && nl >= 0) p.resolve(text.slice(nl + 1));
      else if (m.ok) p.reject('the reply carries no value');
      else p.reject(m.code ? refusal(String(m.error), String(m.code)) : String(m.error));
    } else if (m.t === 'event') {
      dispatch(m.event, m.payload);
    }
  }

  const bridge = Object.freeze({
    ...(extra || {}),
    kind,
    invoke(name, argsJson) {
      return new Promise((resolve, reject) => {
        if (broken) return reject(broken);
        if (typeof name !== 'string') return reject('the command name must be text');
        const id = nextId++;
        pending.set(id, { resolve, reject });
        send(JSON.stringify({ t: 'invoke', id, name, args: argsJson === undefined ? '{}' : String(argsJson) }));
      });
    },
    listen(event, handler) {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
        send(JSON.stringify({ t: 'listen', event }));
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      let done = false;
      return () => {
        if (done) return;
        done = true;
        set.delete(entry);
        if (set.size === 0 && handlers.get(event) === set) {
          handlers.delete(event);
          send(JSON.stringify({ t: 'unlisten', event }));
        }
      };
    },
  });
  Object.defineProperty(window, '__BREVANE_BRIDGE__', { value: bridge, enumerable: false, configurable: false, writable: false });
  return { receive, fail, dispatch };
}
