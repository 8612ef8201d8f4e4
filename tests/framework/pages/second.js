const bridge = window.__VELKO__;
const record = (name, payload) => bridge.invoke('record', { window: 'second', name, payload });
bridge.onEvent((name, payload) => {
  if (name !== 'ping' && name !== 'direct') return;
  record(name, payload);
  if (name === 'ping') bridge.invoke('event|emit_to', { target: 'overlay', event: 'from-second', payload: { seen: payload } });
});
(async () => {
  await bridge.invoke('event|listen', { event: 'ping' });
  await bridge.invoke('event|listen', { event: 'direct' });
  await record('ready', null);
})();
