// The hand-written declarations of the wire shapes against the protocol's JSON Schemas: the
// same members, the same optionality, the same types.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { REASONS } from '../index.js';
import { normalise, readDeclarations } from './support/declarations.js';

const root = fileURLToPath(new URL('../../../', import.meta.url));
const schemaFolder = process.env.KELM_SCHEMA_DIR ?? `${root}docs/schema`;
const declared = readDeclarations(readFileSync(new URL('../index.d.ts', import.meta.url), 'utf8'));

function schema(name) {
  return JSON.parse(readFileSync(`${schemaFolder}/${name}.schema.json`, 'utf8'));
}

// The TypeScript a schema stands for, in the spelling normalise() gives; objects compare as
// the interface named `interfaceName`.
function typeOf(property, interfaceName) {
  if ('const' in property) return typeof property.const === 'string' ? `'${property.const}'` : String(property.const);
  if ('enum' in property) return property.enum.map((value) => `'${value}'`).sort().join(' | ');
  if (property.type === undefined) return 'unknown';
  if (property.type === 'integer' || property.type === 'number') return 'number';
  if (property.type === 'array' && property.prefixItems && property.items === false) {
    return `[${property.prefixItems.map((item) => typeOf(item)).join(', ')}]`;
  }
  if (property.type === 'array') return `${typeOf(property.items)}[]`;
  if (property.type === 'object') return interfaceName;
  return property.type;
}

function assertMatches(interfaceName, properties, required, nested = {}) {
  const members = declared.interfaces.get(interfaceName);
  assert.ok(members, `index.d.ts declares no ${interfaceName}`);
  assert.deepEqual([...members.keys()].sort(), Object.keys(properties).sort(), `${interfaceName}: members`);
  for (const [name, property] of Object.entries(properties)) {
    const member = members.get(name);
    assert.equal(member.optional, !required.includes(name), `${interfaceName}.${name}: optional`);
    assert.equal(normalise(member.type, declared.aliases), typeOf(property, nested[name]), `${interfaceName}.${name}`);
    if (nested[name]) assertMatches(nested[name], property.properties, property.required);
  }
}

test('each reply interface has the members and types of its schema', () => {
  const replies = {
    'status-reply': 'WireStatusReply',
    'request-reply': 'WireRequestReply',
    'warm-reply': 'WireWarmReply',
    'stop-reply': 'WireStopReply',
    'grab-reply': 'WireGrabReply',
    'failure-reply': 'WireFailureReply',
  };
  for (const [file, interfaceName] of Object.entries(replies)) {
    const { properties, required } = schema(file);
    assertMatches(interfaceName, properties, required, { ms: 'WireTimings' });
  }
});

test('the request interface holds only fields the request schema knows, typed alike', () => {
  const request = schema('request');
  const properties = { ...request.properties };
  for (const branch of request.allOf) Object.assign(properties, branch.then.properties);
  const members = declared.interfaces.get('WireRequest');
  assert.deepEqual([...members.keys()].sort(), Object.keys(properties).sort());
  for (const [name, member] of members) {
    const expected = name === 'id' ? 'string' : typeOf(properties[name]);
    assert.equal(normalise(member.type, declared.aliases), expected, `WireRequest.${name}`);
  }
});

test('the reasons the package exports are the schema\'s', () => {
  assert.deepEqual([...REASONS].sort(), [...schema('failure-reply').properties.reason.enum].sort());
});
