// Every exchange a test saw, checked against the protocol's JSON Schemas by the project's
// checker (Debian's python3-jsonschema, draft 2020-12).
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../../../', import.meta.url));
const schemaFolder = process.env.KELM_SCHEMA_DIR ?? `${root}docs/schema`;
const checker = `${root}tests/support/schema/check_exchanges.py`;
const python = process.env.KELM_SCHEMA_PYTHON ?? '/usr/bin/python3';

// Returns one text per exchange that breaks a schema; empty when all hold.
export function schemaViolations(exchanges) {
  if (exchanges.length === 0) return [];
  const input = exchanges.map((exchange) => JSON.stringify(exchange)).join('\n') + '\n';
  const run = spawnSync(python, [checker, schemaFolder], { input, encoding: 'utf8' });
  if (run.status !== 0) {
    throw new Error(`the schema checker failed: ${run.stderr}`);
  }
  const verdicts = run.stdout.trim().split('\n');
  if (verdicts.length !== exchanges.length) {
    throw new Error(`the schema checker gave ${verdicts.length} verdicts for ${exchanges.length} exchanges`);
  }
  return verdicts
    .map((verdict, i) => (verdict === 'ok' ? null : `${JSON.stringify(exchanges[i].reply).slice(0, 300)}: ${verdict}`))
    .filter((problem) => problem !== null);
}
