// Reads the interfaces and type aliases of a hand-written declaration file, enough to compare
// them with JSON Schemas: members with their optionality and their types, normalised.
const interfacePattern = /export interface (\w+)(?: extends \w+)? \{([^}]*)\}/g;
const aliasPattern = /export type (\w+) =([^;]+);/g;
const memberPattern = /^\s*(\w+)(\?)?: ([^;]+);/;

function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
}

export function readDeclarations(text) {
  const source = withoutComments(text);
  const aliases = new Map();
  for (const [, name, body] of source.matchAll(aliasPattern)) {
    aliases.set(name, body.replace(/\s+/g, ' ').trim());
  }
  const interfaces = new Map();
  for (const [, name, body] of source.matchAll(interfacePattern)) {
    const members = new Map();
    for (const line of body.split('\n')) {
      const match = memberPattern.exec(line);
      if (match) members.set(match[1], { optional: match[2] === '?', type: match[3].trim() });
    }
    interfaces.set(name, members);
  }
  return { aliases, interfaces };
}

// One spelling per type: aliases replaced, unions sorted, Array<T> written T[].
export function normalise(type, aliases) {
  let text = type.trim();
  if (aliases.has(text)) return normalise(aliases.get(text), aliases);
  const array = /^Array<(.+)>$/.exec(text);
  if (array) text = `${array[1]}[]`;
  if (text.includes('|') && !text.startsWith('[')) {
    return text
      .split('|')
      .map((part) => normalise(part, aliases))
      .sort()
      .join(' | ');
  }
  return text.replace(/"/g, "'");
}
