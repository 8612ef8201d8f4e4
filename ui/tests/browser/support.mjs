// Shared by the browser tests: a bundle of the pages, a static server for it
// on 127.0.0.1 and Debian's chromium.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ui_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// Builds the pages (with the mock interface when asked) into a temporary folder.
export function build_pages({ mock = false } = {}) {
  const folder = mkdtempSync(path.join(os.tmpdir(), "velko-ui-"));
  execFileSync(process.execPath, [path.join(ui_root, "build.mjs"), folder, ...(mock ? ["--mock"] : [])], {
    stdio: "inherit",
  });
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export async function serve(folder) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = path.join(folder, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ""));
    if (!file.startsWith(folder)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function chromium_path() {
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

export function launch_browser(args = []) {
  return chromium.launch({ executablePath: chromium_path(), headless: true, args });
}

// The RGBA pixels of a screenshot of `clip` (CSS pixels of the page), read
// back through a canvas of the page itself; animations as Playwright takes
// them ("allow" keeps where the page held them).
export async function screenshot_pixels(page, clip, animations = "allow") {
  const png = await page.screenshot({ clip, animations });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = "data:image/png;base64," + data;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return { width: canvas.width, height: canvas.height, data: [...context.getImageData(0, 0, canvas.width, canvas.height).data] };
  }, png.toString("base64"));
}
