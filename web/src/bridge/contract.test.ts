// The front end against the backend's contract (written by the build from the backend's own command
// table and samples): every command both sides know, and every record the backend sends.
import { describe, expect, it } from "vitest";
import { commandProblems, readContract, typeProblems, type Contract } from "../test-support/contract";
import { BACKEND_ONLY_COMMANDS, BRIDGE_COMMANDS, COMMAND_ARGS } from "./commands";

const contract = readContract();

/** A copy of the contract, changed by `edit`. */
function drifted(edit: (c: Contract) => void): Contract {
  const copy = structuredClone(contract);
  edit(copy);
  return copy;
}

describe("the bridge and the backend's command table", () => {
  it("name the same commands with the same argument keys", () => {
    expect(commandProblems(contract, COMMAND_ARGS, BACKEND_ONLY_COMMANDS)).toEqual([]);
  });

  it("fail the check when a command is added to one side only, or its arguments differ", () => {
    const changed = drifted((c) => {
      c.commands.push({ name: "make_coffee", runs: "sync", params: [], available: true });
      c.commands = c.commands.filter((cmd) => cmd.name !== "sync_now");
      c.commands.find((cmd) => cmd.name === "move_item")!.params[1].key = "brand_id";
    });
    expect(commandProblems(changed, COMMAND_ARGS, BACKEND_ONLY_COMMANDS).sort()).toEqual([
      "the backend has the command `make_coffee`, the bridge has no wrapper for it",
      "`move_item` takes [id, brand_id] in the backend, the bridge sends [id, brandId]",
      "the bridge calls `sync_now`, the backend has no such command",
    ].sort());
  });
});

describe("the front end's records and the backend's samples", () => {
  it("the contract holds every StateView key and the events the views hear", () => {
    expect(Object.keys(contract.state_view as object)).toContain("shortcuts");
    expect(Object.keys(contract.events)).toEqual(expect.arrayContaining(["state", "hud", "prompter-key", "camera-shape"]));
  });

  it("agree: StateView, every event payload and every command's arguments type-check", () => {
    expect(typeProblems(contract, BRIDGE_COMMANDS)).toEqual([]);
  });

  it("fail the check when the backend adds a key the type lacks, drops one, or changes a type", () => {
    const changed = drifted((c) => {
      (c.state_view as Record<string, unknown>).zoom_level = 2;
      delete (c.events.state[1] as Record<string, unknown>).camera_on;
      (c.events.hud[0] as Record<string, unknown>).generation = "one";
      c.commands.find((cmd) => cmd.name === "resize_camera")!.params[0].type = "text";
    });
    const problems = typeProblems(changed, BRIDGE_COMMANDS).join("\n");
    expect(problems).toMatch(/StateView: .*'"zoom_level"' does not exist in type 'StateView'/);
    expect(problems).toMatch(/the "state" event's payload: .*'camera_on' is missing/);
    expect(problems).toMatch(/the "hud" event's payload: .*'string' is not assignable to type 'number'/);
    expect(problems).toMatch(/the arguments of `resize_camera`: [\s\S]*'number' is not assignable to type 'string'/);
  });
});
