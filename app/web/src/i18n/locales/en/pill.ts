// The pill's texts on their own: the pill's start script shows them before the rest of the tables load.
export const pill = {
  empty: "Empty",
  label_one: "murrelet. {{preview}}, {{count, number}} word. Expand",
  label_other: "murrelet. {{preview}}, {{count, number}} words. Expand",
  labelNotice: "murrelet. {{notice}}. Expand",
  warning: "Your murrelet folder is not there. Open murrelet to fix it.",
  withWarning: "{{warning}} {{label}}",
  notCleared: "Not cleared",
  notice: { discarded: "Discarded", copied: "Copied" },
};
