// What a scene's WebGL objects hold, in bytes, counted where the scene asks:
// the size of each texture image, buffer and renderbuffer storage from the
// arguments of the call that makes it, and a ledger that refuses an ask that
// would take the scene past its budget. The ledger never counts less than
// the driver may hold: an image asked again counts the larger of the two
// sizes (the call may fail and leave the old one), and a deleted object
// stays counted while a container it was attached to (a vertex array, a
// framebuffer, a transform feedback) that was not bound at its deletion
// still lives, as the driver keeps it for them.

// The WebGL budget of a scene's document. The heavy surface a person may
// ask for holds about 3 MiB; the program's own process keeps the scene's
// leftovers under 512 MiB, and the driver may hold an image twice on its way.
export const WEBGL_BUDGET_BYTES = 256 * 1024 * 1024;
// A compressed texture may be kept unpacked by the driver.
export const COMPRESSED_TEXEL_BYTES = 8;

const GL = {
  TEXTURE_3D: 0x806f,
  TEXTURE_2D_ARRAY: 0x8c1a,
  TEXTURE_CUBE_MAP: 0x8513,
  UNSIGNED_BYTE: 0x1401,
  BYTE: 0x1400,
  UNSIGNED_SHORT: 0x1403,
  SHORT: 0x1402,
  UNSIGNED_INT: 0x1405,
  INT: 0x1404,
  FLOAT: 0x1406,
  HALF_FLOAT: 0x140b,
  HALF_FLOAT_OES: 0x8d61,
};

// Sized internal formats: bytes of one texel, three channels counted as four
// (as drivers keep them).
const SIZED = new Map([
  [0x8229, 1], // R8
  [0x8f94, 1], // R8_SNORM
  [0x822d, 2], // R16F
  [0x822e, 4], // R32F
  [0x8232, 1], // R8UI
  [0x8231, 1], // R8I
  [0x8234, 2], // R16UI
  [0x8233, 2], // R16I
  [0x8236, 4], // R32UI
  [0x8235, 4], // R32I
  [0x822b, 2], // RG8
  [0x8f95, 2], // RG8_SNORM
  [0x822f, 4], // RG16F
  [0x8230, 8], // RG32F
  [0x8238, 2], // RG8UI
  [0x8237, 2], // RG8I
  [0x823a, 4], // RG16UI
  [0x8239, 4], // RG16I
  [0x823c, 8], // RG32UI
  [0x823b, 8], // RG32I
  [0x8051, 4], // RGB8
  [0x8c41, 4], // SRGB8
  [0x8d62, 4], // RGB565
  [0x8f96, 4], // RGB8_SNORM
  [0x8c3a, 4], // R11F_G11F_B10F
  [0x8c3d, 4], // RGB9_E5
  [0x881b, 8], // RGB16F
  [0x8815, 16], // RGB32F
  [0x8d7d, 4], // RGB8UI
  [0x8d8f, 4], // RGB8I
  [0x8d77, 8], // RGB16UI
  [0x8d89, 8], // RGB16I
  [0x8d71, 16], // RGB32UI
  [0x8d83, 16], // RGB32I
  [0x8058, 4], // RGBA8
  [0x8c43, 4], // SRGB8_ALPHA8
  [0x8f97, 4], // RGBA8_SNORM
  [0x8057, 4], // RGB5_A1
  [0x8056, 4], // RGBA4
  [0x8059, 4], // RGB10_A2
  [0x906f, 4], // RGB10_A2UI
  [0x881a, 8], // RGBA16F
  [0x8814, 16], // RGBA32F
  [0x8d7c, 4], // RGBA8UI
  [0x8d8e, 4], // RGBA8I
  [0x8d76, 8], // RGBA16UI
  [0x8d88, 8], // RGBA16I
  [0x8d70, 16], // RGBA32UI
  [0x8d82, 16], // RGBA32I
  [0x81a5, 2], // DEPTH_COMPONENT16
  [0x81a6, 4], // DEPTH_COMPONENT24
  [0x8cac, 4], // DEPTH_COMPONENT32F
  [0x88f0, 4], // DEPTH24_STENCIL8
  [0x8cad, 8], // DEPTH32F_STENCIL8
  [0x8d48, 1], // STENCIL_INDEX8
  [0x84f9, 4], // DEPTH_STENCIL
]);

// Unsized formats: channels (with three as four).
const CHANNELS = new Map([
  [0x1906, 1], // ALPHA
  [0x1909, 1], // LUMINANCE
  [0x190a, 2], // LUMINANCE_ALPHA
  [0x1907, 4], // RGB
  [0x1908, 4], // RGBA
  [0x1902, 1], // DEPTH_COMPONENT
  [0x84f9, 1], // DEPTH_STENCIL
  [0x1903, 1], // RED
  [0x8227, 2], // RG
]);

const COMPONENT_BYTES = new Map([
  [GL.UNSIGNED_BYTE, 1],
  [GL.BYTE, 1],
  [GL.UNSIGNED_SHORT, 2],
  [GL.SHORT, 2],
  [GL.UNSIGNED_INT, 4],
  [GL.INT, 4],
  [GL.FLOAT, 4],
  [GL.HALF_FLOAT, 2],
  [GL.HALF_FLOAT_OES, 2],
]);
// Types that pack a whole texel.
const PACKED_BYTES = new Map([
  [0x8363, 2], // UNSIGNED_SHORT_5_6_5
  [0x8033, 2], // UNSIGNED_SHORT_4_4_4_4
  [0x8034, 2], // UNSIGNED_SHORT_5_5_5_1
  [0x8368, 4], // UNSIGNED_INT_2_10_10_10_REV
  [0x8c3b, 4], // UNSIGNED_INT_10F_11F_11F_REV
  [0x8c3e, 4], // UNSIGNED_INT_5_9_9_9_REV
  [0x84fa, 4], // UNSIGNED_INT_24_8
  [0x8dad, 8], // FLOAT_32_UNSIGNED_INT_24_8_REV
]);

// Bytes of one texel of an image of `internalformat` (with `format` and
// `type` for the unsized ones), or null when it is none this counts.
export function texel_bytes(internalformat, format, type) {
  if (!CHANNELS.has(internalformat)) return SIZED.get(internalformat) ?? null;
  if (PACKED_BYTES.has(type)) return Math.max(PACKED_BYTES.get(type), 4);
  const component = COMPONENT_BYTES.get(type);
  return component === undefined ? null : CHANNELS.get(internalformat) * component;
}

const positive = (value) => Number.isFinite(value) && value > 0;

// Bytes of one image: width x height x depth texels.
export function image_bytes(width, height, depth, texel) {
  if (![width, height, depth].every((v) => Number.isFinite(v) && v >= 0) || !positive(texel)) return null;
  return width * height * depth * texel;
}

// Bytes of the levels of immutable storage (texStorage2D/3D), faces
// included.
export function storage_bytes(target, levels, width, height, depth, texel) {
  if (!positive(levels) || !positive(texel) || ![width, height, depth].every(positive)) return null;
  const faces = target === GL.TEXTURE_CUBE_MAP ? 6 : 1;
  let total = 0;
  for (let level = 0; level < Math.min(levels, 32); level++) {
    const w = Math.max(1, Math.floor(width / 2 ** level));
    const h = Math.max(1, Math.floor(height / 2 ** level));
    const d = target === GL.TEXTURE_3D ? Math.max(1, Math.floor(depth / 2 ** level)) : depth;
    total += w * h * d * texel;
  }
  return total * faces;
}

// The levels a mipmap chain adds below a base image of width x height x
// depth (depth halving only for a 3-D texture).
export function mipmap_bytes(target, width, height, depth, texel) {
  let total = 0;
  let [w, h, d] = [width, height, depth];
  while (w > 1 || h > 1 || (target === GL.TEXTURE_3D && d > 1)) {
    w = Math.max(1, Math.floor(w / 2));
    h = Math.max(1, Math.floor(h / 2));
    if (target === GL.TEXTURE_3D) d = Math.max(1, Math.floor(d / 2));
    total += w * h * d * texel;
  }
  return total;
}

// The bytes a scene's objects hold against `budget`. Objects and containers
// are the caller's (any value usable as a Map key).
export function webgl_ledger(budget = WEBGL_BUDGET_BYTES) {
  // object -> {images: Map(key -> bytes), total, holders: Set, deleted}
  const objects = new Map();
  // container -> Set of objects attached to it
  const held = new Map();
  let used = 0;

  const record_of = (object) => {
    let record = objects.get(object);
    if (!record) {
      record = { images: new Map(), total: 0, holders: new Set(), deleted: false };
      objects.set(object, record);
    }
    return record;
  };
  const free = (object) => {
    const record = objects.get(object);
    if (!record) return;
    used -= record.total;
    objects.delete(object);
  };

  return {
    get used() {
      return used;
    },
    budget,
    // Whether `bytes` more for image `key` of `object` fit: when they do,
    // they are counted (the larger of the old and the new size).
    ask(object, key, bytes) {
      if (!Number.isFinite(bytes) || bytes < 0) return false;
      const record = record_of(object);
      const old = record.images.get(key) ?? 0;
      const next = Math.max(old, bytes);
      if (used - old + next > budget) return false;
      record.images.set(key, next);
      record.total += next - old;
      used += next - old;
      return true;
    },
    // The bytes counted for image `key` of `object` (0 when none).
    image(object, key) {
      return objects.get(object)?.images.get(key) ?? 0;
    },
    attach(object, container) {
      if (object == null || container == null) return;
      record_of(object).holders.add(container);
      if (!held.has(container)) held.set(container, new Set());
      held.get(container).add(object);
    },
    // The object was deleted while `bound` containers were bound: those let
    // it go, the others keep it.
    remove(object, bound = []) {
      const record = objects.get(object);
      if (!record) return;
      for (const container of bound) {
        record.holders.delete(container);
        held.get(container)?.delete(object);
      }
      record.deleted = true;
      if (record.holders.size === 0) free(object);
    },
    // A container was deleted: what only it kept goes.
    remove_container(container) {
      const objects_held = held.get(container);
      held.delete(container);
      if (!objects_held) return;
      for (const object of objects_held) {
        const record = objects.get(object);
        if (!record) continue;
        record.holders.delete(container);
        if (record.deleted && record.holders.size === 0) free(object);
      }
    },
  };
}

export const WEBGL_ENUMS = GL;
