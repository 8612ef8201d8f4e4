// Bundles the pages for the program's asset table: every ui/pages/*.html
// with its module script and style sheet, plus the bundled fonts, into one
// folder (default ui/dist). `--mock` swaps the page-side interface for its
// mock, for page tests in a plain browser.
import * as esbuild from "esbuild";
import { mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const mock = args.includes("--mock");
// Build settings the pages read, each from `--<option>=VALUE` (or, where it
// has one, its environment variable) into a name the bundle defines: the
// relay's base address the overlay talks to (page tests point it at the fake
// relay), the OAuth client identifier given to google_sign_in and the
// realtime voice API's origin (page tests point it at the fake). A setting
// left out or empty keeps the module's fallback (ui/src/overlay/common/relay_config.js).
const SETTINGS = [
  { option: "--relay=", define: "__VELKO_RELAY_BASE_URL__", env: "VELKO_RELAY_BASE_URL" },
  { option: "--google-client-id=", define: "__VELKO_GOOGLE_CLIENT_ID__" },
  { option: "--realtime=", define: "__VELKO_REALTIME_BASE_URL__" },
];
const defines = {};
for (const setting of SETTINGS) {
  const given = args.find((a) => a.startsWith(setting.option));
  const value = given !== undefined ? given.slice(setting.option.length) : setting.env && process.env[setting.env];
  if (value) defines[setting.define] = JSON.stringify(value);
}
const outdir = path.resolve(args.find((a) => !a.startsWith("--")) ?? path.join(root, "dist"));
const pages_dir = path.join(root, "pages");
const interface_module = path.join(root, "src/framework/index.js");

// Pages never fetch fonts from outside: they come from the packages here.
const fonts_css = [
  "@fontsource/inter/latin-400.css",
  "@fontsource/inter/latin-500.css",
  "@fontsource/inter/latin-600.css",
  "@fontsource/inter/latin-700.css",
  "@fontsource/kalam/latin-400.css",
  "@fontsource/kalam/latin-700.css",
]
  .map((file) => `@import "${file}";`)
  .join("\n");

const swap_interface = {
  name: "mock-interface",
  setup(build) {
    build.onResolve({ filter: /framework\/index\.js$/ }, (found) => {
      const resolved = path.resolve(found.resolveDir, found.path);
      if (resolved !== interface_module) return undefined;
      return { path: path.join(root, "src/framework/mock.js") };
    });
  },
};

// The 3-D scene runtime (three.js and src/scene) never runs in a page: it is
// bundled on its own as one classic script and enters the overlay's bundle as
// the text of "velko-scene-runtime", which the page writes into the
// sandboxed scene frame.
const scene_runtime = {
  name: "scene-runtime",
  setup(build) {
    build.onResolve({ filter: /^velko-scene-runtime$/ }, () => ({ path: "scene-runtime", namespace: "scene-runtime" }));
    build.onLoad({ filter: /.*/, namespace: "scene-runtime" }, async () => {
      const built = await esbuild.build({
        entryPoints: [path.join(root, "src/scene/runtime.js")],
        bundle: true,
        minify: true,
        format: "iife",
        target: ["chrome102"],
        write: false,
        logLevel: "warning",
        absWorkingDir: root,
      });
      return { contents: built.outputFiles[0].text, loader: "text" };
    });
  },
};

// "velko-font:<file>" is a bundled font file's bytes as base64 text, in a
// module of its own: a page imports it when it needs the bytes themselves
// (a drawing's image carries its fonts inside it), never at its start. The
// engine's fetch cannot read the program's own scheme.
const font_bytes = {
  name: "font-bytes",
  setup(build) {
    build.onResolve({ filter: /^velko-font:@fontsource\/[a-z0-9-]+\/files\/[a-z0-9-]+\.woff2$/ }, (args) => ({
      path: path.join(root, "node_modules", args.path.slice("velko-font:".length)),
      namespace: "font-bytes",
    }));
    build.onLoad({ filter: /.*/, namespace: "font-bytes" }, async (args) => ({
      contents: await readFile(args.path),
      loader: "base64",
    }));
  },
};

const common = {
  bundle: true,
  minify: !mock,
  sourcemap: false,
  // Qt 6.4's web engine is Chromium 102.
  target: ["chrome102"],
  outdir: path.join(outdir, "assets"),
  assetNames: "[name]-[hash]",
  loader: { ".woff2": "file", ".woff": "file", ".png": "file", ".svg": "file", ".mp3": "file", ".wav": "file" },
  logLevel: "warning",
  absWorkingDir: root,
  define: defines,
};

const escape_pattern = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

async function main() {
  await rm(outdir, { recursive: true, force: true });
  await mkdir(path.join(outdir, "assets"), { recursive: true });
  await esbuild.build({
    ...common,
    stdin: { contents: fonts_css, resolveDir: root, loader: "css", sourcefile: "fonts.css" },
    outdir: undefined,
    outfile: path.join(outdir, "assets", "fonts.css"),
  });

  // Every page's script and sheet in one run with code splitting, so the
  // modules pages share (ui/src/shared, the framework interface) become
  // shared chunks each head preloads instead of copies inside every script.
  const pages = (await readdir(pages_dir)).filter((name) => name.endsWith(".html")).sort();
  const found = [];
  for (const page of pages) {
    const stem = page.slice(0, -".html".length);
    const html = await readFile(path.join(pages_dir, page), "utf8");
    const scripts = [...html.matchAll(/<script\s+type="module"\s+src="([^"]+)"\s*><\/script>/g)];
    const styles = [...html.matchAll(/<link\s+rel="stylesheet"\s+href="([^"]+)"\s*\/?>/g)];
    found.push({ page, stem, html, scripts, styles });
  }
  // One script and one sheet per page, named after it.
  const stdin_entries = [];
  for (const { stem, scripts, styles } of found) {
    const js = scripts.map((m) => `import ${JSON.stringify(path.resolve(pages_dir, m[1]))};`).join("\n");
    const css = styles.map((m) => `@import ${JSON.stringify(path.resolve(pages_dir, m[1]))};`).join("\n");
    if (js) stdin_entries.push({ out: stem, ext: "js", contents: js });
    if (css) stdin_entries.push({ out: stem, ext: "css", contents: css });
  }
  const entry_plugin = {
    name: "page-entries",
    setup(build) {
      build.onResolve({ filter: /^velko-page:/ }, (args) => ({ path: args.path.slice("velko-page:".length), namespace: "velko-page" }));
      build.onLoad({ filter: /.*/, namespace: "velko-page" }, (args) => {
        const entry = stdin_entries.find((e) => `${e.out}.${e.ext}` === args.path);
        return { contents: entry.contents, resolveDir: pages_dir, loader: entry.ext };
      });
    },
  };
  const run = async (ext, extra) =>
    esbuild.build({
      ...common,
      entryPoints: stdin_entries.filter((e) => e.ext === ext).map((e) => ({ in: `velko-page:${e.out}.${e.ext}`, out: e.out })),
      entryNames: "[name]",
      chunkNames: "[name]-[hash]",
      metafile: true,
      ...extra,
    });
  const js_plugins = [entry_plugin, scene_runtime, font_bytes, ...(mock ? [swap_interface] : [])];
  const built_js = await run("js", { format: "esm", splitting: true, plugins: js_plugins });
  await run("css", { plugins: [entry_plugin] });
  // The chunks each entry imports, directly or through another chunk.
  const outputs = built_js.metafile.outputs;
  const asset_name = (file) => path.relative(path.join(outdir), path.resolve(root, file)).split(path.sep).join("/");
  function preloads(stem) {
    const entry = Object.keys(outputs).find((file) => path.basename(file) === `${stem}.js`);
    const seen = new Set();
    const walk = (file) => {
      for (const item of outputs[file]?.imports ?? []) {
        if (item.kind !== "import-statement" || item.external || seen.has(item.path)) continue;
        seen.add(item.path);
        walk(item.path);
      }
    };
    if (entry) walk(entry);
    return [...seen].map(asset_name).sort();
  }

  // The WebGL guard of a scene's documents, which the program runs in every
  // document as it is made: a classic script under a fixed name.
  await esbuild.build({
    entryPoints: [path.join(root, "src/scene/guard_entry.js")],
    bundle: true,
    minify: !mock,
    format: "iife",
    target: ["chrome102"],
    outfile: path.join(outdir, "assets", "scene-guard.js"),
    logLevel: "warning",
    absWorkingDir: root,
  });

  for (const { page, stem, scripts, styles } of found) {
    let { html } = found.find((f) => f.page === page);
    // The source tags go with their lines; the built ones take their place.
    for (const m of [...scripts, ...styles]) html = html.replace(new RegExp(`\\n[ \\t]*${escape_pattern(m[0])}`), "");
    const head = [
      `<link rel="stylesheet" href="assets/fonts.css" />`,
      styles.length ? `<link rel="stylesheet" href="assets/${stem}.css" />` : "",
      scripts.length ? `<script type="module" src="assets/${stem}.js"></script>` : "",
      ...(scripts.length ? preloads(stem).map((chunk) => `<link rel="modulepreload" href="${chunk}" />`) : []),
    ]
      .filter(Boolean)
      .join("\n    ");
    html = html.replace("</head>", `  ${head}\n  </head>`);
    await writeFile(path.join(outdir, page), html);
  }
}

main().catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
