/// <reference types="node" />
// Checks the front end against the contract the backend writes at build time
// (tests/contract/contract_dump.cpp; build/contract/backend.json): the bridge's command list and
// argument keys against the backend's command table, and the TypeScript records against the
// backend's own samples of StateView and of every event payload, through the TypeScript compiler.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

export interface ContractParam {
  key: string;
  type: "text" | "path" | "bool" | "u32" | "bytes" | "any" | "region" | "settings";
  optional: boolean;
}

export interface ContractCommand {
  name: string;
  runs: string;
  params: ContractParam[];
  available: boolean;
}

export interface Contract {
  commands: ContractCommand[];
  /** Every event the backend sends, with each distinct payload it sent while the contract was written. */
  events: Record<string, unknown[]>;
  state_view: unknown;
}

const here = dirname(fileURLToPath(import.meta.url));
const bridgeDir = resolve(here, "../bridge");

/** Where the build writes the contract: KLAVORA_CONTRACT, else build/contract/backend.json at the top. */
export function contractPath(): string {
  return process.env.KLAVORA_CONTRACT ?? resolve(here, "../../../build/contract/backend.json");
}

export function readContract(path = contractPath()): Contract {
  if (!existsSync(path)) {
    throw new Error(
      `no backend contract at ${path}: build the program first (cmake --build build writes it), ` +
        "or point KLAVORA_CONTRACT at one",
    );
  }
  return JSON.parse(readFileSync(path, "utf8")) as Contract;
}

/** What differs between the backend's command table and the bridge's command list. */
export function commandProblems(
  contract: Contract,
  bridgeArgs: Readonly<Record<string, readonly string[]>>,
  backendOnly: readonly string[],
): string[] {
  const problems: string[] = [];
  const backend = new Map(contract.commands.map((c) => [c.name, c]));
  for (const c of contract.commands) {
    if (!(c.name in bridgeArgs) && !backendOnly.includes(c.name)) {
      problems.push(`the backend has the command \`${c.name}\`, the bridge has no wrapper for it`);
    }
  }
  for (const [name, keys] of Object.entries(bridgeArgs)) {
    const c = backend.get(name);
    if (!c) {
      problems.push(`the bridge calls \`${name}\`, the backend has no such command`);
      continue;
    }
    const backendKeys = c.params.map((p) => p.key);
    if (JSON.stringify(backendKeys) !== JSON.stringify(keys)) {
      problems.push(`\`${name}\` takes [${backendKeys.join(", ")}] in the backend, the bridge sends [${keys.join(", ")}]`);
    }
  }
  for (const name of backendOnly) {
    if (!backend.has(name)) problems.push(`\`${name}\` is listed as the backend's own, but the backend has no such command`);
    if (name in bridgeArgs) problems.push(`\`${name}\` is listed as the backend's own, but the bridge calls it`);
  }
  return problems;
}

/** The TypeScript type of what the backend accepts for one parameter. */
function backendParamType(p: ContractParam): string {
  const base: Record<ContractParam["type"], string> = {
    text: "string",
    path: "string",
    bool: "boolean",
    u32: "number",
    bytes: "number[]",
    any: "unknown",
    region: "{ x: number; y: number; width: number; height: number }",
    settings: "object",
  };
  return p.optional ? `${base[p.type]} | null` : base[p.type];
}

/**
 * Compiles, next to the bridge's types, one check per sample (the sample assigned to its type, so a
 * key the type lacks or a missing or mistyped one is an error) and one per command both sides know
 * (the bridge's argument object assigned to what the backend accepts). Answers the errors, each
 * prefixed with what was being checked.
 */
export function typeProblems(contract: Contract, bridgeCommands: readonly string[]): string[] {
  const lines: string[] = [
    'import type { BackendEvents, StateView } from "./types";',
    'import type { Commands } from "./commands";',
  ];
  const labels: Array<{ from: number; to: number; label: string }> = [];
  const add = (label: string, code: string) => {
    const from = lines.length;
    lines.push(...code.split("\n"));
    labels.push({ from, to: lines.length, label });
  };
  const json = (value: unknown) => JSON.stringify(value, null, 1);

  add("StateView", `export const stateView: StateView = ${json(contract.state_view)};`);
  let n = 0;
  for (const [event, samples] of Object.entries(contract.events)) {
    for (const sample of samples) {
      add(`the "${event}" event's payload`, `export const event${n++}: BackendEvents[${JSON.stringify(event)}] = ${json(sample)};`);
    }
  }
  for (const c of contract.commands) {
    if (!bridgeCommands.includes(c.name)) continue;
    const accepted = `{ ${c.params.map((p) => `${JSON.stringify(p.key)}: ${backendParamType(p)};`).join(" ")} }`;
    add(
      `the arguments of \`${c.name}\``,
      `export const args${n++}: ${accepted} = null as unknown as Commands[${JSON.stringify(c.name)}]["args"];`,
    );
  }

  const fileName = join(bridgeDir, "__contract_check__.ts");
  const text = lines.join("\n");
  const options: ts.CompilerOptions = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2020,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ["lib.es2022.d.ts"],
    types: [],
    skipLibCheck: true,
  };
  const host = ts.createCompilerHost(options);
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (name, language, onError, shouldCreate) =>
    resolve(name) === fileName
      ? ts.createSourceFile(name, text, language, true)
      : getSourceFile(name, language, onError, shouldCreate);
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (name) => resolve(name) === fileName || fileExists(name);
  const readFile = host.readFile.bind(host);
  host.readFile = (name) => (resolve(name) === fileName ? text : readFile(name));

  const program = ts.createProgram({ rootNames: [fileName], options, host });
  const source = program.getSourceFile(fileName);
  const diagnostics = [...program.getSyntacticDiagnostics(source), ...program.getSemanticDiagnostics(source)];
  // A fault in types.ts or commands.ts themselves shows too.
  for (const d of program.getSemanticDiagnostics()) if (d.file !== source) diagnostics.push(d);
  return diagnostics.map((d) => {
    const message = ts.flattenDiagnosticMessageText(d.messageText, "\n");
    if (d.file !== source || d.start == null) return `${d.file?.fileName ?? "?"}: ${message}`;
    const line = source!.getLineAndCharacterOfPosition(d.start).line;
    const label = labels.find((l) => line >= l.from && line < l.to)?.label ?? "the check";
    return `${label}: ${message}`;
  });
}
