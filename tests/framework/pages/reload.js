// Its first document leaves a call unanswered and an event listened to,
// then reloads; the second document numbers its calls as the first did.
const bridge = window.__VELKO__;
const events = [];
bridge.onEvent((name) => events.push(name));
(async () => {
  const loads = await bridge.invoke('load');
  if (loads === 1) {
    await bridge.invoke('event|listen', { event: 'old' });
    bridge.invoke('held');
    // Calls are taken in order: once this one is answered, "held" has arrived.
    await bridge.invoke('load_seen');
    location.reload();
    return;
  }
  await bridge.invoke('event|listen', { event: 'fresh' });
  // The same number as "held" had.
  const answer = await bridge.invoke('second');
  await bridge.invoke('record', { answer, events });
})();
