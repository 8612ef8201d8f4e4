// Checks run by the test overlay page; every outcome goes back to the core
// through the program command `record`.
const bridge = window.__VELKO__;
const record = (name, payload) => bridge.invoke('record', { window: 'overlay', name, payload });
const outcome = (promise) => promise.then((value) => ({ resolved: value }), (error) => ({ rejected: error }));
const subframe = [];
window.addEventListener('message', (event) => { if (event.data && event.data.subframe) subframe.push(event.data.subframe); });

bridge.onEvent((name, payload) => {
  if (name === 'ping' || name === 'direct' || name === 'from-second') record(name, payload);
});

async function checks() {
  const results = {};
  results.echo = await outcome(bridge.invoke('echo', { value: { n: 9007199254740991, list: [1, 2.5, 'tres'] } }));
  results.fail = await outcome(bridge.invoke('fail'));
  results.unknown = await outcome(bridge.invoke('no_such_command'));
  results.setSize = await outcome(bridge.invoke('window|set_size', { width: 10, height: 10 }));
  results.setIgnore = await outcome(bridge.invoke('window|set_ignore_cursor_events', { ignore: true }));
  results.shortcut = await outcome(bridge.invoke('global-shortcut|register', { shortcut: 'ctrl+KeyK' }));
  results.show = await outcome(bridge.invoke('window|show'));
  results.isVisible = await outcome(bridge.invoke('window|is_visible'));
  results.version = await outcome(bridge.invoke('app|version'));
  results.name = await outcome(bridge.invoke('app|name'));
  results.identifier = await outcome(bridge.invoke('app|identifier'));
  results.notImplemented = await outcome(bridge.invoke('menu|new'));
  results.emitToNothing = await outcome(bridge.invoke('event|emit_to', {}));
  results.badPosition = await outcome(bridge.invoke('window|set_position', { x: 'a', y: 1 }));
  results.autostart = await outcome(bridge.invoke('autostart|is_enabled'));
  results.updaterAbsent = await outcome(bridge.invoke('updater|check'));
  results.processAbsent = await outcome(bridge.invoke('process|exit', { code: 3 }));
  results.badArguments = await outcome(bridge.invoke('echo', { other: 1 }));
  results.label = bridge.label;
  results.subframe = subframe;
  results.storage = localStorage.getItem('velko-test') ?? null;
  localStorage.setItem('velko-test', 'guardado');
  return results;
}

(async () => {
  await bridge.invoke('event|listen', { event: 'ping' });
  await bridge.invoke('event|listen', { event: 'direct' });
  await bridge.invoke('event|listen', { event: 'from-second' });
  await record('checks', await checks());
  await record('ready', null);
})();
