// Injected by the framework into the top-level document of every window
// before the page's own scripts run. It is the page's only way to the core.
(function () {
  if (location.protocol !== 'velko:' || location.host !== 'localhost') return;
  const token = '@TOKEN@';
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  @QWEBCHANNEL@
  // Set once the core has taken this document.
  let bridge = null;
  const queue = [];
  const pending = new Map();
  const handlers = new Set();
  let next = 1;
  const channel = new QWebChannel(transport, (ready) => {
    const core = ready.objects.bridge;
    core.reply.connect((id, resolved, json) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      let value = null;
      try { value = JSON.parse(json); } catch (e) { value = json; }
      if (resolved) call.resolve(value); else call.reject(value);
    });
    core.event.connect((name, payload) => {
      let value = null;
      try { value = JSON.parse(payload); } catch (e) { value = payload; }
      for (const handler of handlers) {
        try { handler(name, value); } catch (e) { console.error(e); }
      }
    });
    // First of all: the core forgets the document this one replaced (a
    // reload). Until it answers, what it sends (answers numbered as this
    // document numbers its own calls, events that document listened to) was
    // meant for that one.
    core.attach(token, () => {
      bridge = core;
      for (const call of queue) bridge.invoke(token, call[0], call[1], call[2]);
      queue.length = 0;
    });
  });
  // The core's signals are dropped until it has taken this document; before
  // the channel is up each would also be warned about as one of an unknown
  // object.
  const handle_signal = channel.handleSignal;
  channel.handleSignal = (message) => {
    if (bridge) handle_signal(message);
  };
  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = String(next++);
      pending.set(id, { resolve, reject });
      const text = JSON.stringify(args === undefined ? {} : args);
      if (bridge) bridge.invoke(token, id, name, text); else queue.push([id, name, text]);
    });
  }
  Object.defineProperty(window, '__VELKO__', {
    value: Object.freeze({
      label: '@LABEL@',
      invoke,
      onEvent(handler) { handlers.add(handler); return () => handlers.delete(handler); },
    }),
    enumerable: false, configurable: false, writable: false,
  });
})();
