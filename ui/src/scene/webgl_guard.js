// What a scene's document may ask of WebGL, bounded where it asks, before
// the engine does the work: on a software rasteriser every WebGL call runs
// on the engine's GPU thread inside the program's own process. A scene gets
// one context, the runtime's, on the runtime's canvas, whose drawing buffer
// and viewport stay within the runtime's size; each shader is bounded in
// size and in what one invocation may spend in its loops (shader_bounds.js);
// a draw in the vertices it asks for; and textures, buffers and
// renderbuffers in their bytes against the document's budget
// (webgl_bytes.js). An ask past a bound is refused (no context, a GL error,
// a shader that does not compile) and the scene is told to its host, which
// ends it.
//
// Installed in every document of a scene's frame as it is made, before any
// of its own scripts, on the prototypes, the originals kept here: the
// wrappers cannot be replaced, and the built-ins they lean on are frozen, so
// the scene's code can neither reach the originals nor bend what the
// wrappers compute. The frames a scene makes are of origins of their own
// and get the guard with no context at all.

import { REFUSED_PREFIX } from "./guard_place.js";
import { bound_shader_source } from "./shader_bounds.js";
import {
  COMPRESSED_TEXEL_BYTES,
  WEBGL_BUDGET_BYTES,
  image_bytes,
  mipmap_bytes,
  storage_bytes,
  texel_bytes,
  webgl_ledger,
} from "./webgl_bytes.js";

// Vertices one draw may ask for (count x instances): the heavy surface a
// person may ask for draws about 300,000.
export const MAX_VERTICES_PER_DRAW = 1 << 20;
// Shaders a document may hand the engine, and their text in all.
export const MAX_SHADERS = 512;
export const MAX_SHADER_TEXT = 16 * 1024 * 1024;
// The longest side of the runtime's drawing buffer and of a viewport.
export const MAX_SIDE = 4096;

const WEBGL_KINDS = new Set(["webgl", "webgl2", "experimental-webgl", "experimental-webgl2", "webgpu"]);
// Extensions that multiply the work of one call.
const REFUSED_EXTENSIONS = new Set([
  "WEBGL_multi_draw",
  "WEBGL_draw_instanced_base_vertex_base_instance",
  "WEBGL_multi_draw_instanced_base_vertex_base_instance",
  "OVR_multiview2",
]);
const REFUSED_SHADER = "#version 300 es\n#error shader refused\n";

const E = {
  VERTEX_SHADER: 0x8b31,
  SHADER_TYPE: 0x8b4f,
  DONT_CARE: 0x1100,
  ARRAY_BUFFER_BINDING: 0x8894,
  ELEMENT_ARRAY_BUFFER: 0x8893,
  TRANSFORM_FEEDBACK_BUFFER: 0x8c8e,
  VERTEX_ARRAY_BINDING: 0x85b5,
  DRAW_FRAMEBUFFER_BINDING: 0x8ca6,
  READ_FRAMEBUFFER_BINDING: 0x8caa,
  TRANSFORM_FEEDBACK_BINDING: 0x8e25,
  RENDERBUFFER_BINDING: 0x8ca7,
  TEXTURE_CUBE_MAP: 0x8513,
  TEXTURE_3D: 0x806f,
};
const BUFFER_BINDING = new Map([
  [0x8892, 0x8894],
  [0x8893, 0x8895],
  [0x8f36, 0x8f36],
  [0x8f37, 0x8f37],
  [0x88eb, 0x88ed],
  [0x88ec, 0x88ef],
  [0x8c8e, 0x8c8f],
  [0x8a11, 0x8a28],
]);
const TEXTURE_BINDING = new Map([
  [0x0de1, 0x8069],
  [0x8513, 0x8514],
  [0x8515, 0x8514],
  [0x8516, 0x8514],
  [0x8517, 0x8514],
  [0x8518, 0x8514],
  [0x8519, 0x8514],
  [0x851a, 0x8514],
  [0x806f, 0x806a],
  [0x8c1a, 0x8c1d],
]);
const FRAMEBUFFER_BINDING = new Map([
  [0x8d40, 0x8ca6],
  [0x8ca9, 0x8ca6],
  [0x8ca8, 0x8caa],
]);

// The built-ins the guard's code uses, frozen, and the globals naming them
// fixed, before any of the scene's code runs.
function harden(win) {
  const names = [
    "Object", "Array", "String", "Number", "Symbol", "RegExp", "Map", "Set", "WeakMap", "WeakSet", "Math", "Reflect",
  ];
  const frozen = [];
  for (const name of names) {
    const value = win[name];
    if (value == null) continue;
    frozen.push(value);
    if (typeof value === "function" && value.prototype) frozen.push(value.prototype);
    Object.defineProperty(win, name, { value, writable: false, configurable: false, enumerable: false });
  }
  const iterator_of = (value) => Object.getPrototypeOf(value[Symbol.iterator]());
  const array_iterator = iterator_of([]);
  frozen.push(
    array_iterator,
    Object.getPrototypeOf(array_iterator),
    iterator_of(""),
    iterator_of(new Map()),
    iterator_of(new Set()),
    Object.getPrototypeOf(/x/g[Symbol.matchAll]("")),
    Object.getPrototypeOf(Uint8Array),
    Object.getPrototypeOf(Uint8Array.prototype),
  );
  // Object's own prototype stays open: freezing it breaks ordinary code
  // that sets a property it names. The guard reads only own properties.
  for (const value of frozen) if (value !== Object.prototype) Object.freeze(value);
}

// Installs the guard in window `win`: mode "scene" lets the runtime open
// its one context through the answer's permit(canvas, pixel_ratio); mode
// "none" refuses every context. report(message) tells the host of a
// refusal (once).
export function install_webgl_guard(win, { mode = "scene", report = () => {} } = {}) {
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const own = (proto, name) => (proto ? describe(proto, name) : undefined);
  const inner = {
    width: own(win, "innerWidth")?.get ?? own(Object.getPrototypeOf(win), "innerWidth")?.get,
    height: own(win, "innerHeight")?.get ?? own(Object.getPrototypeOf(win), "innerHeight")?.get,
  };
  const device_ratio = own(win, "devicePixelRatio")?.get ?? own(Object.getPrototypeOf(win), "devicePixelRatio")?.get;
  const create_element = win.Document.prototype.createElement;
  const document = win.document;
  harden(win);

  let reported = false;
  const refuse = (what) => {
    if (reported) return;
    reported = true;
    try {
      report(`${REFUSED_PREFIX}: ${what}`);
    } catch {
      // The host may be gone.
    }
  };

  // The runtime's canvas, and the pixel ratio it draws at.
  let permitted = null;
  let ratio = 1;
  const bound_side = (getter) => {
    const css = getter ? Number(apply(getter, win, [])) : MAX_SIDE;
    return Math.max(1, Math.min(MAX_SIDE, Math.ceil((Number.isFinite(css) ? css : 0) * ratio)));
  };
  const bound = () => ({ width: bound_side(inner.width), height: bound_side(inner.height) });

  const lock = (proto, name, value) => {
    if (!proto || !describe(proto, name)) return;
    define(proto, name, { value, writable: false, configurable: false, enumerable: false });
  };
  const wrap = (proto, name, make) => {
    const original = own(proto, name)?.value;
    if (typeof original === "function") lock(proto, name, make(original));
  };

  // Contexts.
  const canvas_proto = win.HTMLCanvasElement?.prototype;
  const context_wrapper = (original) =>
    function getContext(type, attributes) {
      const kind = String(type);
      const runtimes = mode === "scene" && this === permitted && kind === "webgl2";
      if (WEBGL_KINDS.has(kind) && !runtimes) {
        refuse(`un contexto ${kind} más`);
        return null;
      }
      return apply(original, this, [kind, attributes]);
    };
  wrap(canvas_proto, "getContext", context_wrapper);
  wrap(win.OffscreenCanvas?.prototype, "getContext", context_wrapper);
  wrap(canvas_proto, "transferControlToOffscreen", (original) =>
    function transferControlToOffscreen() {
      if (this === permitted) throw new TypeError("the scene's canvas stays where it is");
      return apply(original, this, []);
    },
  );
  for (const side of ["width", "height"]) {
    const descriptor = own(canvas_proto, side);
    if (!descriptor?.set) continue;
    const set = descriptor.set;
    define(canvas_proto, side, {
      get: descriptor.get,
      set: function (value) {
        // As the engine reads it (an unsigned 32-bit number), so that no
        // value wraps past the bound.
        let n = Number(value) >>> 0;
        if (this === permitted) n = Math.min(n, bound()[side]);
        apply(set, this, [n]);
      },
      configurable: false,
      enumerable: descriptor.enumerable,
    });
  }

  const ledger = webgl_ledger(WEBGL_BUDGET_BYTES);
  let shaders = 0;
  let shader_text = 0;
  const immutable = new WeakSet();
  // texture -> {target, width, height, depth, texel} of its base image
  const bases = new WeakMap();
  const DEFAULT_VAO = {};

  const size_getters = [];
  const getter_pair = (ctor, w, h) => {
    const proto = ctor?.prototype;
    const gw = own(proto, w)?.get;
    const gh = own(proto, h)?.get;
    if (gw && gh) size_getters.push([gw, gh]);
  };
  getter_pair(win.ImageData, "width", "height");
  getter_pair(win.HTMLImageElement, "naturalWidth", "naturalHeight");
  getter_pair(win.HTMLCanvasElement, "width", "height");
  getter_pair(win.HTMLVideoElement, "videoWidth", "videoHeight");
  getter_pair(win.ImageBitmap, "width", "height");
  getter_pair(win.OffscreenCanvas, "width", "height");
  getter_pair(win.VideoFrame, "displayWidth", "displayHeight");
  const source_size = (source) => {
    for (const [gw, gh] of size_getters) {
      try {
        return { width: Number(apply(gw, source, [])), height: Number(apply(gh, source, [])) };
      } catch {
        // Another kind of source.
      }
    }
    return null;
  };
  const length_getters = [
    own(Object.getPrototypeOf(win.Uint8Array.prototype), "byteLength")?.get,
    own(win.DataView?.prototype, "byteLength")?.get,
    own(win.ArrayBuffer?.prototype, "byteLength")?.get,
    own(win.SharedArrayBuffer?.prototype, "byteLength")?.get,
  ].filter(Boolean);
  const byte_length = (data) => {
    if (data === null || data === undefined) return 0;
    for (const get of length_getters) {
      try {
        return Number(apply(get, data, []));
      } catch {
        // Another kind of data.
      }
    }
    return null;
  };

  for (const ctor of [win.WebGL2RenderingContext, win.WebGLRenderingContext]) {
    const proto = ctor?.prototype;
    if (!proto) continue;
    const original = (name) => own(proto, name)?.value;
    const get_parameter = original("getParameter");
    const hint = original("hint");
    const parameter = (gl, name) => apply(get_parameter, gl, [name]);
    // A GL error and nothing else: the call that was asked is not made.
    const fail = (gl, what) => {
      apply(hint, gl, [0, E.DONT_CARE]);
      refuse(what);
    };
    const numbers = (args, from, to) => {
      for (let i = from; i <= to && i < args.length; i++) args[i] = Number(args[i]);
    };

    wrap(proto, "getExtension", (getExtension) =>
      function (name) {
        const text = String(name);
        if (REFUSED_EXTENSIONS.has(text)) return null;
        return apply(getExtension, this, [text]);
      },
    );
    wrap(proto, "getSupportedExtensions", (getSupported) =>
      function () {
        const names = apply(getSupported, this, []);
        return names && names.filter((name) => !REFUSED_EXTENSIONS.has(name));
      },
    );

    wrap(proto, "shaderSource", (shaderSource) => {
      const get_shader_parameter = original("getShaderParameter");
      return function (shader, source) {
        const text = String(source);
        shaders += 1;
        shader_text += text.length;
        let bounded = null;
        if (shaders > MAX_SHADERS) refuse("demasiados shaders");
        else if (shader_text > MAX_SHADER_TEXT) refuse("demasiado texto de shaders");
        else {
          const vertex = apply(get_shader_parameter, this, [shader, E.SHADER_TYPE]) === E.VERTEX_SHADER;
          bounded = bound_shader_source(text, vertex ? "vertex" : "fragment");
          if (bounded.refused) {
            refuse(bounded.refused);
            bounded = null;
          }
        }
        apply(shaderSource, this, [shader, bounded ? bounded.source : REFUSED_SHADER]);
      };
    });

    wrap(proto, "viewport", (viewport) =>
      function (x, y, width, height) {
        const most = bound();
        // Sizes as the engine reads them (signed 32-bit numbers).
        const w = Math.min(Number(width) | 0, most.width);
        const h = Math.min(Number(height) | 0, most.height);
        apply(viewport, this, [Number(x), Number(y), w, h]);
      },
    );

    // Draws: [name, index of the count, index of the instances or -1].
    for (const [name, count_at, instances_at] of [
      ["drawArrays", 2, -1],
      ["drawElements", 1, -1],
      ["drawArraysInstanced", 2, 3],
      ["drawElementsInstanced", 1, 4],
      ["drawRangeElements", 3, -1],
    ]) {
      wrap(proto, name, (draw) =>
        function (...args) {
          numbers(args, 0, args.length - 1);
          // The count and the instances as the engine reads them (signed
          // 32-bit numbers), so that none wraps past the bound.
          args[count_at] |= 0;
          if (instances_at >= 0) args[instances_at] |= 0;
          const count = args[count_at];
          const instances = instances_at < 0 ? 1 : Math.max(1, args[instances_at]);
          if (count * instances > MAX_VERTICES_PER_DRAW) return fail(this, "demasiados vértices en un dibujo");
          return apply(draw, this, args);
        },
      );
    }

    // Memory.
    const bound_buffer = (gl, target) => {
      const binding = BUFFER_BINDING.get(target);
      return binding === undefined ? null : parameter(gl, binding);
    };
    const bound_texture = (gl, target) => {
      const binding = TEXTURE_BINDING.get(target);
      return binding === undefined ? null : parameter(gl, binding);
    };
    const vao_of = (gl) => parameter(gl, E.VERTEX_ARRAY_BINDING) ?? DEFAULT_VAO;

    wrap(proto, "bufferData", (bufferData) =>
      function (...args) {
        numbers(args, 0, 0);
        numbers(args, 2, args.length - 1);
        let bytes;
        if (typeof args[1] === "object" && args[1] !== null) bytes = byte_length(args[1]);
        else {
          args[1] = Number(args[1]);
          bytes = args[1];
        }
        const buffer = bound_buffer(this, args[0]);
        if (!buffer || bytes === null || !Number.isFinite(bytes)) return apply(bufferData, this, args);
        if (!ledger.ask(buffer, 0, bytes)) return fail(this, "más memoria de la que tiene");
        return apply(bufferData, this, args);
      },
    );

    // A texture image: the ask of `bytes` for (target, level) of the bound
    // texture; false when it was refused.
    const ask_image = (gl, target, level, bytes, base) => {
      const texture = bound_texture(gl, target);
      if (!texture || immutable.has(texture)) return true;
      if (bytes === null) {
        fail(gl, "una textura de un formato que no se cuenta");
        return false;
      }
      if (!ledger.ask(texture, target * 64 + Math.max(0, Math.min(63, level | 0)), bytes)) {
        fail(gl, "más memoria de la que tiene");
        return false;
      }
      if (level === 0 && base) bases.set(texture, base);
      return true;
    };

    wrap(proto, "texImage2D", (texImage2D) =>
      function (...args) {
        let width;
        let height;
        let texel;
        if (args.length === 6) {
          numbers(args, 0, 4);
          const size = source_size(args[5]);
          if (!size) return fail(this, "una textura de una fuente que no se cuenta");
          ({ width, height } = size);
          texel = texel_bytes(args[2], args[3], args[4]);
        } else {
          numbers(args, 0, 7);
          width = args[3];
          height = args[4];
          texel = texel_bytes(args[2], args[6], args[7]);
          if (args.length >= 9 && typeof args[8] === "object" && args[8] !== null && byte_length(args[8]) === null) {
            const size = source_size(args[8]);
            if (!size) return fail(this, "una textura de una fuente que no se cuenta");
          }
        }
        const target = args[0];
        const base = { target, width, height, depth: 1, texel };
        if (!ask_image(this, target, args[1], image_bytes(width, height, 1, texel), base)) return undefined;
        return apply(texImage2D, this, args);
      },
    );
    wrap(proto, "texImage3D", (texImage3D) =>
      function (...args) {
        numbers(args, 0, 8);
        const [target, level, format, width, height, depth] = args;
        const texel = texel_bytes(format, args[7], args[8]);
        const base = { target, width, height, depth, texel };
        if (!ask_image(this, target, level, image_bytes(width, height, depth, texel), base)) return undefined;
        return apply(texImage3D, this, args);
      },
    );
    wrap(proto, "copyTexImage2D", (copyTexImage2D) =>
      function (...args) {
        numbers(args, 0, args.length - 1);
        const [target, level, format, , , width, height] = args;
        const texel = texel_bytes(format, format, 0x1401);
        const base = { target, width, height, depth: 1, texel };
        if (!ask_image(this, target, level, image_bytes(width, height, 1, texel), base)) return undefined;
        return apply(copyTexImage2D, this, args);
      },
    );
    for (const [name, dimensions] of [
      ["compressedTexImage2D", 2],
      ["compressedTexImage3D", 3],
    ]) {
      wrap(proto, name, (compressed) =>
        function (...args) {
          numbers(args, 0, 3 + dimensions);
          const [target, level] = args;
          const width = args[3];
          const height = args[4];
          const depth = dimensions === 3 ? args[5] : 1;
          if (!ask_image(this, target, level, image_bytes(width, height, depth, COMPRESSED_TEXEL_BYTES), null)) return undefined;
          return apply(compressed, this, args);
        },
      );
    }
    for (const [name, dimensions] of [
      ["texStorage2D", 2],
      ["texStorage3D", 3],
    ]) {
      wrap(proto, name, (texStorage) =>
        function (...args) {
          numbers(args, 0, args.length - 1);
          const [target, levels, format, width, height] = args;
          const depth = dimensions === 3 ? args[5] : 1;
          const texture = bound_texture(this, target);
          if (texture && !immutable.has(texture)) {
            const bytes = storage_bytes(target, levels, width, height, depth, texel_bytes(format));
            if (bytes === null) return fail(this, "una textura de un formato que no se cuenta");
            if (!ledger.ask(texture, "storage", bytes)) return fail(this, "más memoria de la que tiene");
            immutable.add(texture);
          }
          return apply(texStorage, this, args);
        },
      );
    }
    wrap(proto, "generateMipmap", (generateMipmap) =>
      function (target) {
        const t = Number(target);
        const texture = bound_texture(this, t);
        const base = texture && !immutable.has(texture) ? bases.get(texture) : null;
        if (base) {
          const faces = t === E.TEXTURE_CUBE_MAP ? 6 : 1;
          const bytes = faces * mipmap_bytes(t, base.width, base.height, base.depth, base.texel);
          if (!ledger.ask(texture, "mipmaps", bytes)) return fail(this, "más memoria de la que tiene");
        }
        return apply(generateMipmap, this, [t]);
      },
    );
    for (const [name, sampled] of [
      ["renderbufferStorage", false],
      ["renderbufferStorageMultisample", true],
    ]) {
      wrap(proto, name, (storage) =>
        function (...args) {
          numbers(args, 0, args.length - 1);
          const samples = sampled ? Math.max(1, args[1]) : 1;
          const [format, width, height] = sampled ? args.slice(2) : args.slice(1);
          const renderbuffer = parameter(this, E.RENDERBUFFER_BINDING);
          if (renderbuffer) {
            const bytes = image_bytes(width, height, samples, texel_bytes(format));
            if (bytes === null) return fail(this, "un búfer de un formato que no se cuenta");
            if (!ledger.ask(renderbuffer, 0, bytes)) return fail(this, "más memoria de la que tiene");
          }
          return apply(storage, this, args);
        },
      );
    }

    // What keeps objects alive past their deletion: the containers they are
    // attached to.
    const after = (name, note) =>
      wrap(proto, name, (fn) =>
        function (...args) {
          const result = apply(fn, this, args);
          note(this, args);
          return result;
        },
      );
    after("bindBuffer", (gl, [target, buffer]) => {
      if (Number(target) === E.ELEMENT_ARRAY_BUFFER && buffer) ledger.attach(buffer, vao_of(gl));
    });
    for (const name of ["vertexAttribPointer", "vertexAttribIPointer"]) {
      after(name, (gl) => {
        const buffer = parameter(gl, E.ARRAY_BUFFER_BINDING);
        if (buffer) ledger.attach(buffer, vao_of(gl));
      });
    }
    for (const name of ["bindBufferBase", "bindBufferRange"]) {
      after(name, (gl, [target, , buffer]) => {
        if (Number(target) !== E.TRANSFORM_FEEDBACK_BUFFER || !buffer) return;
        const feedback = parameter(gl, E.TRANSFORM_FEEDBACK_BINDING);
        if (feedback) ledger.attach(buffer, feedback);
      });
    }
    const framebuffer_for = (gl, target) => {
      const binding = FRAMEBUFFER_BINDING.get(Number(target));
      return binding === undefined ? null : parameter(gl, binding);
    };
    for (const [name, at] of [
      ["framebufferTexture2D", 3],
      ["framebufferRenderbuffer", 3],
      ["framebufferTextureLayer", 2],
    ]) {
      after(name, (gl, args) => {
        const framebuffer = framebuffer_for(gl, args[0]);
        if (framebuffer && args[at]) ledger.attach(args[at], framebuffer);
      });
    }
    const bound_containers = (gl) => [
      vao_of(gl),
      parameter(gl, E.DRAW_FRAMEBUFFER_BINDING),
      parameter(gl, E.READ_FRAMEBUFFER_BINDING),
      parameter(gl, E.TRANSFORM_FEEDBACK_BINDING),
    ];
    for (const name of ["deleteBuffer", "deleteTexture", "deleteRenderbuffer"]) {
      wrap(proto, name, (remove) =>
        function (object) {
          const containers = bound_containers(this);
          const result = apply(remove, this, [object]);
          if (object) ledger.remove(object, containers);
          return result;
        },
      );
    }
    for (const name of ["deleteVertexArray", "deleteFramebuffer", "deleteTransformFeedback"]) {
      wrap(proto, name, (remove) =>
        function (container) {
          const result = apply(remove, this, [container]);
          if (container) ledger.remove_container(container);
          return result;
        },
      );
    }
  }

  return {
    // A canvas of the runtime's own, made with the document's original
    // maker, whatever the scene's code did to it.
    canvas: () => apply(create_element, document, ["canvas"]),
    // The runtime's canvas: the one that may have a WebGL 2 context, its
    // drawing buffer within the frame's size at `pixel_ratio`.
    permit(canvas, pixel_ratio) {
      permitted = canvas;
      ratio = Number.isFinite(pixel_ratio) && pixel_ratio > 0 ? pixel_ratio : 1;
    },
    // The screen's pixels to a CSS pixel, as the engine gives it.
    device_pixel_ratio() {
      const value = device_ratio ? Number(apply(device_ratio, win, [])) : 1;
      return Number.isFinite(value) && value > 0 ? Math.min(value, 4) : 1;
    },
    ledger,
  };
}
