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
// left out or empty keeps the module's fallback (ui/src/overlay/relay_config.js).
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

async function main() {
  await rm(outdir, { recursive: true, force: true });
  await mkdir(path.join(outdir, "assets"), { recursive: true });
  await esbuild.build({
    ...common,
    stdin: { contents: fonts_css, resolveDir: root, loader: "css", sourcefile: "fonts.css" },
    outdir: undefined,
    outfile: path.join(outdir, "assets", "fonts.css"),
  });

  const pages = (await readdir(pages_dir)).filter((name) => name.endsWith(".html")).sort();
  for (const page of pages) {
    const stem = page.slice(0, -".html".length);
    let html = await readFile(path.join(pages_dir, page), "utf8");
    const scripts = [...html.matchAll(/<script\s+type="module"\s+src="([^"]+)"\s*><\/script>/g)];
    const styles = [...html.matchAll(/<link\s+rel="stylesheet"\s+href="([^"]+)"\s*\/?>/g)];
    const entries = [...scripts.map((m) => m[1]), ...styles.map((m) => m[1])].map((src) => path.resolve(pages_dir, src));
    if (entries.length > 0) {
      // One script and one sheet per page, named after it.
      const js = scripts.map((m) => `import ${JSON.stringify(path.resolve(pages_dir, m[1]))};`).join("\n");
      const css = styles.map((m) => `@import ${JSON.stringify(path.resolve(pages_dir, m[1]))};`).join("\n");
      if (js) {
        await esbuild.build({
          ...common,
          format: "esm",
          plugins: mock ? [swap_interface] : [],
          stdin: { contents: js, resolveDir: pages_dir, loader: "js", sourcefile: `${stem}.js` },
          outdir: undefined,
          outfile: path.join(outdir, "assets", `${stem}.js`),
        });
      }
      if (css) {
        await esbuild.build({
          ...common,
          stdin: { contents: css, resolveDir: pages_dir, loader: "css", sourcefile: `${stem}.css` },
          outdir: undefined,
          outfile: path.join(outdir, "assets", `${stem}.css`),
        });
      }
    }
    for (const m of scripts) html = html.replace(m[0], "");
    for (const m of styles) html = html.replace(m[0], "");
    const head = [
      `<link rel="stylesheet" href="assets/fonts.css" />`,
      styles.length ? `<link rel="stylesheet" href="assets/${stem}.css" />` : "",
      scripts.length ? `<script type="module" src="assets/${stem}.js"></script>` : "",
    ]
      .filter(Boolean)
      .join("\n    ");
    html = html.replace("</head>", `    ${head}\n  </head>`);
    await writeFile(path.join(outdir, page), html);
  }
}

main().catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
