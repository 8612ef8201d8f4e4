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

// The program's own page policy (config/page-policy.json, which the core
// fills in the same way) for the page at `page` ("/settings.html"), with the
// origins of the services the test stands in for. Scripts need no nonce
// here: the pages write no inline script of their own.
const policy_rules = JSON.parse(readFileSync(path.join(ui_root, "../config/page-policy.json"), "utf8"));

function policy_origin(address) {
  try {
    const url = new URL(address);
    return ["http:", "https:", "ws:", "wss:"].includes(url.protocol) ? `${url.protocol}//${url.host}` : "";
  } catch {
    return "";
  }
}

const source_list = (addresses) =>
  [...new Set(addresses.map((a) => (a === "https:" ? a : policy_origin(a))).filter(Boolean))].map((s) => " " + s).join("");

export function page_policy(page, { connect = [], images = [], media = [], frames = [] } = {}) {
  if (policy_rules.outsidePictures.includes(page)) {
    const pictures = [...connect.filter((a) => policy_origin(a).startsWith("http")), "https:"];
    images = [...images, ...pictures];
    media = [...media, ...pictures];
  }
  const frame_list = source_list(frames);
  return policy_rules.policy
    .replaceAll("{nonce}", "")
    .replaceAll("{images}", source_list(images))
    .replaceAll("{media}", source_list(media))
    .replaceAll("{connect}", source_list(connect))
    .replaceAll("{frames}", frame_list ? frame_list.slice(1) : "'none'");
}

// policy: the page policy's services ({connect, images, media, frames}):
// every page is then served with the program's policy, as the core serves it.
export async function serve(folder, { policy = null } = {}) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = path.join(folder, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ""));
    if (!file.startsWith(folder)) {
      response.writeHead(403).end();
      return;
    }
    try {
      let body = readFileSync(file);
      if (policy && path.extname(file) === ".html") {
        const meta = `<meta http-equiv="Content-Security-Policy" content="${page_policy(url.pathname, policy)}">`;
        body = body.toString("utf8").replace(/<head>/i, (head) => head + meta);
      }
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

// The RGBA pixels of an image given as a data: address, decoded through a
// canvas of the page: {width, height, data}.
export function image_pixels(page, address) {
  return page.evaluate(async (source) => {
    const image = new Image();
    image.src = source;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return { width: canvas.width, height: canvas.height, data: [...context.getImageData(0, 0, canvas.width, canvas.height).data] };
  }, address);
}

// The RGBA pixels of a screenshot of `clip` (CSS pixels of the page);
// animations as Playwright takes them ("allow" keeps where the page held
// them).
export async function screenshot_pixels(page, clip, animations = "allow") {
  const png = await page.screenshot({ clip, animations });
  return image_pixels(page, "data:image/png;base64," + png.toString("base64"));
}
