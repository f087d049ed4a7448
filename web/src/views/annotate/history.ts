// The edit history: a list of steps (starting with an empty one) and the index of the current one.
// A new step drops the steps after the index; undo and redo move the index within the list.
import type { EditStep } from "./model";

export interface History {
  steps: readonly EditStep[];
  index: number;
}

export const EMPTY_STEP: EditStep = { shapes: [], crop: null };

export const newHistory = (): History => ({ steps: [EMPTY_STEP], index: 0 });

export const currentStep = (h: History): EditStep => h.steps[h.index];

export function commit(h: History, step: EditStep): History {
  return { steps: [...h.steps.slice(0, h.index + 1), step], index: h.index + 1 };
}

export const canUndo = (h: History): boolean => h.index > 0;
export const canRedo = (h: History): boolean => h.index < h.steps.length - 1;
export const undo = (h: History): History => (canUndo(h) ? { ...h, index: h.index - 1 } : h);
export const redo = (h: History): History => (canRedo(h) ? { ...h, index: h.index + 1 } : h);

/** Whether a step changes the picture at all. */
export const isEdited = (step: EditStep): boolean => step.shapes.length > 0 || step.crop != null;

/** What a step holds, for the usage events: counts, the crop, and a true flag for each kind of mark in it. */
export function editSummary(step: EditStep): Record<string, number | boolean> {
  const summary: Record<string, number | boolean> = { shapes: step.shapes.length, crop: step.crop != null };
  for (const s of step.shapes) summary[s.kind] = true;
  return summary;
}
