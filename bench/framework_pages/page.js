(async () => {
  const v = window.__VELKO__;
  await v.invoke("loaded", {});
  if (v.label !== "overlay") return;
  const times = [];
  for (let i = 0; i < 1000; ++i) {
    const start = performance.now();
    await v.invoke("echo", { value: i });
    times.push(performance.now() - start);
  }
  await v.invoke("report", { times });
})();
