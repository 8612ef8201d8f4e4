// What a scene's shader may cost the engine's GPU thread, which on a software
// rasteriser runs in the program's own process: every invocation of a shader
// is bounded before the driver sees it. The source is bounded in size; the
// code a call tree inlines (the driver inlines every function) is bounded
// too; and every loop of a "#version 300 es" shader is charged, in its
// condition, the cost of one of its turns against a counter of the
// invocation's own, so that all the loops of one invocation, nested or
// called, end once they have spent the invocation's share. A shader that
// cannot be rewritten so (a loop in an older shader, a loop whose form is
// not the plain one, a macro that could hide a loop or reach into the
// inserted condition) is refused.
//
// Costs are in tokens: one turn of a loop costs the tokens of its condition,
// its step and its body, with the inlined cost of each function it calls.

// What one shader's text may be, as given, and without its comments and
// runs of blanks (three.js's heaviest material is about 83 KiB as given).
export const MAX_SOURCE_BYTES = 256 * 1024;
export const MAX_SIGNIFICANT_BYTES = 96 * 1024;
// The tokens main inlines, its calls expanded, by stage: what one
// invocation runs outside its loops. three.js's physical material with
// every feature on inlines about 17,000 in its fragment shader and a few
// hundred in its vertex shader; 32,768 tokens of sin() cost about as much
// as twice a fragment's loop budget.
export const MAX_INLINED_TOKENS = { fragment: 1 << 15, vertex: 1 << 13 };
// Tokens of loop turns one invocation may spend, by stage. A fragment shader
// of sin() in a loop (19 tokens a turn) makes 862 turns, which over a whole
// card's drawing buffer (720 x 465 on the software rasteriser) took 0.8 s
// here (3.3 s at four times this); three.js's own loops spend well under
// half of it. Vertices come by the hundred thousand.
export const LOOP_BUDGET = { fragment: 1 << 14, vertex: 1 << 12 };

// The counter's name; a source that names it is refused.
export const COUNTER = "velko_loop_spent";

const KEYWORD_LOOP = new Set(["for", "while", "do"]);
const OPERATORS = [
  "<<=", ">>=", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "^^", "+=", "-=", "*=", "/=", "%=",
  "&=", "|=", "^=",
];

const PAIRS = new Map([
  ["(", ")"],
  ["{", "}"],
  ["[", "]"],
]);

function refused(reason) {
  return { refused: reason };
}

// The text with its comments blanked (newlines kept), so that offsets stay
// those of the source.
export function blank_comments(source) {
  let out = "";
  let i = 0;
  const n = source.length;
  while (i < n) {
    if (source[i] === "/" && source[i + 1] === "/") {
      while (i < n && source[i] !== "\n") {
        out += " ";
        i += 1;
      }
    } else if (source[i] === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      const stop = end < 0 ? n : end + 2;
      for (; i < stop; i++) out += source[i] === "\n" ? "\n" : " ";
    } else {
      out += source[i];
      i += 1;
    }
  }
  return out;
}

// The lines of the text, continuations joined: [{text, start, end}], each a
// directive or not.
function logical_lines(text) {
  const lines = [];
  let start = 0;
  while (start <= text.length) {
    let end = start;
    for (;;) {
      const newline = text.indexOf("\n", end);
      end = newline < 0 ? text.length : newline;
      if (end > start && text[end - 1] === "\\" && newline >= 0) {
        end += 1;
        continue;
      }
      break;
    }
    const line = text.slice(start, end);
    lines.push({ text: line, start, end, directive: /^\s*#/.test(line) });
    if (end >= text.length) break;
    start = end + 1;
  }
  return lines;
}

// The code's tokens, [{text, at}], directive lines left out.
function tokens_of(text, lines) {
  const tokens = [];
  for (const line of lines) {
    if (line.directive) continue;
    const body = line.text;
    let i = 0;
    while (i < body.length) {
      const c = body[i];
      if (/\s|\\/.test(c)) {
        i += 1;
        continue;
      }
      const at = line.start + i;
      const word = /^[A-Za-z_][A-Za-z0-9_]*|^[0-9.][0-9A-Za-z_.]*/.exec(body.slice(i, i + 256));
      if (word) {
        tokens.push({ text: word[0], at });
        i += word[0].length;
        continue;
      }
      const operator = OPERATORS.find((op) => body.startsWith(op, i));
      const piece = operator ?? c;
      tokens.push({ text: piece, at });
      i += piece.length;
    }
  }
  return tokens;
}

// The value of a preprocessor condition, its macros given (name -> body
// text), or null when it is not one this reads.
export function condition_value(text, macros) {
  const expanded = text.replace(/\bdefined\s*(\(\s*([A-Za-z_]\w*)\s*\)|([A-Za-z_]\w*))/g, (_, __, a, b) =>
    macros.has(a ?? b) ? " 1 " : " 0 ",
  );
  const tokens = [];
  const seen = new Set();
  const push_text = (piece, depth) => {
    const pattern = /\s*(0[xX][0-9a-fA-F]+|\d+[uU]?|[A-Za-z_]\w*|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%()<>!~&|^])/y;
    let at = 0;
    for (;;) {
      pattern.lastIndex = at;
      const m = pattern.exec(piece);
      if (!m) return /^\s*$/.test(piece.slice(at));
      at = pattern.lastIndex;
      const t = m[1];
      if (/^[A-Za-z_]/.test(t)) {
        if (macros.has(t) && !seen.has(t) && depth < 16) {
          seen.add(t);
          if (!push_text(macros.get(t), depth + 1)) return false;
          seen.delete(t);
        } else tokens.push("0");
      } else tokens.push(t);
    }
  };
  if (!push_text(expanded, 0)) return null;
  let i = 0;
  const BINARY = [
    ["||"],
    ["&&"],
    ["|"],
    ["^"],
    ["&"],
    ["==", "!="],
    ["<", ">", "<=", ">="],
    ["<<", ">>"],
    ["+", "-"],
    ["*", "/", "%"],
  ];
  const apply_binary = (op, a, b) => {
    switch (op) {
      case "||": return a || b ? 1 : 0;
      case "&&": return a && b ? 1 : 0;
      case "|": return a | b;
      case "^": return a ^ b;
      case "&": return a & b;
      case "==": return a === b ? 1 : 0;
      case "!=": return a !== b ? 1 : 0;
      case "<": return a < b ? 1 : 0;
      case ">": return a > b ? 1 : 0;
      case "<=": return a <= b ? 1 : 0;
      case ">=": return a >= b ? 1 : 0;
      case "<<": return a << b;
      case ">>": return a >> b;
      case "+": return a + b;
      case "-": return a - b;
      case "*": return a * b;
      case "/": return b === 0 ? null : Math.trunc(a / b);
      default: return b === 0 ? null : a % b;
    }
  };
  const unary = () => {
    const t = tokens[i++];
    if (t === undefined) return null;
    if (t === "(") {
      const value = binary(0);
      return tokens[i++] === ")" ? value : null;
    }
    if (t === "!" || t === "-" || t === "~" || t === "+") {
      const value = unary();
      if (value === null) return null;
      return t === "!" ? (value ? 0 : 1) : t === "-" ? -value : t === "~" ? ~value : value;
    }
    const number = Number.parseInt(t.replace(/[uU]$/, ""), t.startsWith("0x") || t.startsWith("0X") ? 16 : 10);
    return Number.isFinite(number) ? number : null;
  };
  function binary(level) {
    if (level >= BINARY.length) return unary();
    let left = binary(level + 1);
    while (left !== null && BINARY[level].includes(tokens[i])) {
      const op = tokens[i++];
      const right = binary(level + 1);
      if (right === null) return null;
      left = apply_binary(op, left, right);
    }
    return left;
  }
  const value = binary(0);
  return value === null || i !== tokens.length ? null : value;
}

// The text with what the preprocessor leaves out blanked (newlines kept):
// the sections of conditions that do not hold, and the directives inside
// them. Null when a condition cannot be read or the sections do not close.
function active_text(text, lines) {
  const macros = new Map();
  // [{ taking (this branch is kept), taken (a branch of it was), outer }]
  const stack = [];
  const live = () => stack.every((frame) => frame.taking);
  const blank = (line) => text.slice(line.start, line.end).replace(/[^\n]/g, " ");
  let out = "";
  let at = 0;
  for (const line of lines) {
    out += text.slice(at, line.start);
    at = line.end;
    const d = line.directive ? /^\s*#\s*(\w*)\s*(.*)$/s.exec(line.text) : null;
    const name = d?.[1];
    const rest = d?.[2]?.trim() ?? "";
    if (name === "if" || name === "ifdef" || name === "ifndef") {
      const outer = live();
      let holds = false;
      if (outer) {
        if (name === "if") {
          const value = condition_value(rest, macros);
          if (value === null) return null;
          holds = value !== 0;
        } else holds = macros.has(rest.split(/\s+/)[0]) === (name === "ifdef");
      }
      stack.push({ taking: outer && holds, taken: outer && holds, outer });
      out += line.text;
    } else if (name === "elif" || name === "else") {
      const frame = stack.at(-1);
      if (!frame) return null;
      let holds = !frame.taken;
      if (holds && name === "elif" && frame.outer) {
        const value = condition_value(rest, macros);
        if (value === null) return null;
        holds = value !== 0;
      }
      frame.taking = frame.outer && holds;
      frame.taken = frame.taken || frame.taking;
      out += line.text;
    } else if (name === "endif") {
      if (!stack.pop()) return null;
      out += line.text;
    } else if (!live()) out += blank(line);
    else {
      if (name === "define") {
        const define = /^([A-Za-z_]\w*)(\([^)]*\))?\s*(.*)$/s.exec(rest);
        if (define) macros.set(define[1], define[2] ? "" : define[3].replace(/\\\n/g, " "));
      } else if (name === "undef") macros.delete(rest.split(/\s+/)[0]);
      out += line.text;
    }
  }
  out += text.slice(at);
  return stack.length === 0 ? out : null;
}

// The index of the token closing the one at `open`, or -1.
function closing(tokens, open) {
  const stack = [];
  for (let i = open; i < tokens.length; i++) {
    const t = tokens[i].text;
    if (PAIRS.has(t)) stack.push(PAIRS.get(t));
    else if (t === ")" || t === "}" || t === "]") {
      if (stack.pop() !== t) return -1;
      if (stack.length === 0) return i;
    }
  }
  return -1;
}

function balanced(text) {
  let depth = 0;
  for (const c of text) {
    if (c === "(" || c === "{" || c === "[") depth += 1;
    else if (c === ")" || c === "}" || c === "]") depth -= 1;
    if (depth < 0) return false;
  }
  return depth === 0;
}

// A macro may not make a loop, paste tokens or leave brackets open: what it
// expands to then stays inside the brackets the rewriting puts around a
// condition.
function check_directives(lines) {
  for (const line of lines) {
    if (!line.directive) continue;
    const text = line.text;
    if (/##/.test(text)) return "un macro que pega símbolos";
    const define = /^\s*#\s*define\s+[A-Za-z_][A-Za-z0-9_]*(\([^)]*\))?(.*)$/s.exec(text);
    if (!define) continue;
    const body = define[2];
    if (/\b(for|while|do)\b/.test(body)) return "un macro con un bucle";
    if (!balanced(body)) return "un macro con paréntesis sin cerrar";
  }
  return null;
}

// Functions defined at the top level: name -> [{from, to}] (body tokens).
function functions_of(tokens) {
  const found = new Map();
  let depth = 0;
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i].text;
    if (t === "{") depth += 1;
    else if (t === "}") depth -= 1;
    else if (depth === 0 && t === "(" && i > 0 && /^[A-Za-z_]/.test(tokens[i - 1].text)) {
      const close = closing(tokens, i);
      if (close < 0) return null;
      if (tokens[close + 1]?.text === "{") {
        const end = closing(tokens, close + 1);
        if (end < 0) return null;
        const name = tokens[i - 1].text;
        if (!found.has(name)) found.set(name, []);
        found.get(name).push({ from: close + 1, to: end });
        i = end;
      } else i = close;
    }
  }
  return found;
}

// The macros' bodies: name -> tokens.
function macros_of(lines) {
  const found = new Map();
  for (const line of lines) {
    if (!line.directive) continue;
    const define = /^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)(\([^)]*\))?(.*)$/s.exec(line.text);
    if (!define) continue;
    const body = define[3];
    const start = line.text.length - body.length;
    found.set(define[1], tokens_of(line.text, [{ text: line.text.slice(start), start: 0, directive: false }]));
  }
  return found;
}

// Inlined costs: range(from, to) of the code's tokens, each call of a
// defined function adding that function's own inlined cost and each macro
// what it expands to; recursive is set on a function that calls itself.
function cost_model(tokens, functions, macros) {
  const memo = new Map();
  const active = new Set();
  let recursive = false;
  const cap = Number.MAX_SAFE_INTEGER / 4;
  function of_function(name) {
    if (memo.has(name)) return memo.get(name);
    if (active.has(name)) {
      recursive = true;
      return 0;
    }
    active.add(name);
    let most = 0;
    for (const body of functions.get(name)) most = Math.max(most, cost(tokens, body.from, body.to));
    active.delete(name);
    memo.set(name, most);
    return most;
  }
  // A macro naming itself is left as it is by the preprocessor.
  function of_macro(name) {
    const key = `#${name}`;
    if (memo.has(key)) return memo.get(key);
    if (active.has(key)) return 0;
    active.add(key);
    const body = macros.get(name);
    const total = cost(body, 0, body.length - 1);
    active.delete(key);
    memo.set(key, total);
    return total;
  }
  function cost(list, from, to) {
    let total = 0;
    for (let i = from; i <= to && i < list.length; i++) {
      const t = list[i].text;
      if (macros.has(t)) total += of_macro(t);
      else {
        total += 1;
        if (functions.has(t) && (list !== tokens || list[i + 1]?.text === "(")) total += of_function(t);
      }
      if (total > cap) return cap;
    }
    return total;
  }
  return {
    range: (from, to) => cost(tokens, from, to),
    of_function,
    get recursive() {
      return recursive;
    },
  };
}

// The first token of each top-level `;`-part inside a for's brackets.
function split_header(tokens, open, close) {
  const parts = [];
  let from = open + 1;
  let depth = 0;
  for (let i = open + 1; i < close; i++) {
    const t = tokens[i].text;
    if (t === "(" || t === "[" || t === "{") depth += 1;
    else if (t === ")" || t === "]" || t === "}") depth -= 1;
    else if (t === ";" && depth === 0) {
      parts.push({ from, to: i - 1 });
      from = i + 1;
    }
  }
  parts.push({ from, to: close - 1 });
  return parts;
}

// The body of a loop after its header: a block, or one plain statement
// ending at its `;`; null when it is another form.
function body_after(tokens, index) {
  const first = tokens[index];
  if (!first) return null;
  if (first.text === "{") {
    const end = closing(tokens, index);
    return end < 0 ? null : { from: index, to: end };
  }
  if (/^(for|while|do|if|else|switch)$/.test(first.text)) return null;
  let depth = 0;
  for (let i = index; i < tokens.length; i++) {
    const t = tokens[i].text;
    if (t === "(" || t === "[") depth += 1;
    else if (t === ")" || t === "]") depth -= 1;
    else if (t === "{" || t === "}") return null;
    else if (t === ";" && depth === 0) return { from: index, to: i };
  }
  return null;
}

function is_assignment_free(tokens, from, to) {
  for (let i = from; i <= to; i++) if (tokens[i].text === "=") return false;
  return true;
}

// The source to hand the driver for a shader of `stage` ("vertex" or
// "fragment"): {source} (the same text when it has no loop, else with the
// counter declared and every loop charged) or {refused: reason}.
export function bound_shader_source(given, stage = "fragment") {
  const source = String(given);
  if (source.length > MAX_SOURCE_BYTES) return refused("un shader demasiado largo");
  const text = blank_comments(source);
  if (text.replace(/\s+/g, " ").length > MAX_SIGNIFICANT_BYTES) return refused("un shader demasiado largo");
  if (new RegExp(`\\b${COUNTER}\\b`).test(text)) return refused("un shader que nombra el contador de bucles");
  const active = active_text(text, logical_lines(text));
  if (active === null) return refused("un shader con condiciones que no se leen");
  const lines = logical_lines(active);
  const directive_problem = check_directives(lines);
  if (directive_problem) return refused(directive_problem);
  const tokens = tokens_of(active, lines);
  const functions = functions_of(tokens);
  if (!functions) return refused("un shader con corchetes sin cerrar");
  const costs = cost_model(tokens, functions, macros_of(lines));
  const inlined = functions.has("main") ? costs.of_function("main") : costs.range(0, tokens.length - 1);
  if (costs.recursive) return refused("un shader recursivo");
  if (inlined > (stage === "fragment" ? MAX_INLINED_TOKENS.fragment : MAX_INLINED_TOKENS.vertex))
    return refused("un shader que despliega demasiado código");

  const loops = tokens.filter((t) => KEYWORD_LOOP.has(t.text));
  if (loops.length === 0) return { source: active };
  const first_code = lines.find((line) => !line.directive && line.text.trim() !== "");
  const version = lines.find((line) => line.directive);
  const modern = version && /^\s*#\s*version\s+300\s+es\b/.test(version.text) && (!first_code || version.start < first_code.start);
  if (!modern) return refused("un bucle en un shader de la versión vieja");

  const budget = stage === "fragment" ? LOOP_BUDGET.fragment : LOOP_BUDGET.vertex;
  // [{at, text}] to insert, applied from the end.
  const inserts = [];
  const charge = (cost) => `(${COUNTER} += ${Math.min(Math.max(cost, 1), budget + 1)}) <= ${budget}`;
  const handled_whiles = new Set();
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i].text;
    if (t === "do") {
      if (tokens[i + 1]?.text !== "{") return refused("un bucle do sin llaves");
      const end = closing(tokens, i + 1);
      if (end < 0 || tokens[end + 1]?.text !== "while" || tokens[end + 2]?.text !== "(") return refused("un bucle do roto");
      const close = closing(tokens, end + 2);
      if (close < 0 || !is_assignment_free(tokens, end + 3, close - 1)) return refused("un bucle con una asignación en su condición");
      const cost = costs.range(i + 1, end) + costs.range(end + 3, close - 1);
      if (close === end + 3) return refused("un bucle sin condición");
      inserts.push({ at: tokens[end + 3].at, text: "(" }, { at: tokens[close].at, text: `) && (${charge(cost)})` });
      handled_whiles.add(end + 1);
    } else if (t === "while" && !handled_whiles.has(i)) {
      if (tokens[i + 1]?.text !== "(") return refused("un bucle while roto");
      const close = closing(tokens, i + 1);
      if (close < 0 || close === i + 2 || !is_assignment_free(tokens, i + 2, close - 1))
        return refused("un bucle con una asignación en su condición");
      const body = body_after(tokens, close + 1);
      if (!body) return refused("un bucle de una forma que no se puede acotar");
      const cost = costs.range(i + 2, close - 1) + costs.range(body.from, body.to);
      inserts.push({ at: tokens[i + 2].at, text: "(" }, { at: tokens[close].at, text: `) && (${charge(cost)})` });
    } else if (t === "for") {
      if (tokens[i + 1]?.text !== "(") return refused("un bucle for roto");
      const close = closing(tokens, i + 1);
      if (close < 0) return refused("un bucle for roto");
      const parts = split_header(tokens, i + 1, close);
      if (parts.length !== 3) return refused("un bucle for roto");
      const [, condition, step] = parts;
      if (!is_assignment_free(tokens, condition.from, condition.to))
        return refused("un bucle con una asignación en su condición");
      const body = body_after(tokens, close + 1);
      if (!body) return refused("un bucle de una forma que no se puede acotar");
      const cost = costs.range(condition.from, condition.to) + costs.range(step.from, step.to) + costs.range(body.from, body.to);
      // The `;` closing the condition.
      const semicolon = tokens[condition.to + 1];
      if (condition.from > condition.to) inserts.push({ at: semicolon.at, text: `(${charge(cost)})` });
      else inserts.push({ at: tokens[condition.from].at, text: "(" }, { at: semicolon.at, text: `) && (${charge(cost)})` });
    }
  }
  // The counter goes after the version and the extension lines that follow it.
  let declare_at = version.end;
  for (const line of lines) {
    if (line.start <= version.start) continue;
    if (line.directive && /^\s*#\s*extension\b/.test(line.text)) declare_at = line.end;
    else if (!line.directive && line.text.trim() !== "") break;
    else if (line.directive) break;
  }
  inserts.push({ at: declare_at, text: `\nhighp int ${COUNTER} = 0;` });
  inserts.sort((a, b) => b.at - a.at);
  let out = active;
  for (const insert of inserts) out = out.slice(0, insert.at) + insert.text + out.slice(insert.at);
  return { source: out };
}
