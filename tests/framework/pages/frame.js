// What a scene's frame could try: the bridge, and the channel's transport.
const seen = { bridge: typeof window.__VELKO__, transport: !!(window.qt && window.qt.webChannelTransport) };
parent.postMessage({ subframe: seen }, '*');
if (seen.transport) {
  // What scene code could try: speak the channel protocol itself.
  const t = window.qt.webChannelTransport;
  t.onmessage = (m) => {
    const data = JSON.parse(m.data);
    if (data.id !== 1) return;
    const methods = data.data.bridge.methods;
    const invoke = methods.find((x) => x[0] === 'invoke');
    t.send(JSON.stringify({ type: 6, object: 'bridge', method: invoke[1], args: ['', 'x', 'mark', '{}'], id: 2 }));
    t.send(JSON.stringify({ type: 6, object: 'bridge', method: invoke[1], args: [null, 'y', 'mark', '{}'], id: 3 }));
    parent.postMessage({ subframe: { sent: true } }, '*');
  };
  t.send(JSON.stringify({ type: 3, id: 1 }));
}
