(async () => {
  const v = window.__VELKO__;
  // Listens to the stream and does nothing with it: what is left is the
  // engine's own cost of a delivered event.
  v.onEvent(() => {});
  await v.invoke("event|listen", { event: "cursor-moved" });
  await v.invoke("loaded", {});
})();
