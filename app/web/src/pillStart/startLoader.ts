// The document's only script that runs as it is read, and a small one: the
// start pill's script is kept in the document as inert text beside it (read as
// a script, its eleven kilobytes held the pill's first paint back by a
// millisecond or two), and runs from here once that paint is done.
import { afterNextPaint } from "./afterNextPaint";
import { START_SCRIPT_ID } from "./startDocument";

void afterNextPaint().then(async () => {
  // A document read in more than one go may paint before it has all been read.
  if (document.readyState === "loading") {
    await new Promise((read) => document.addEventListener("DOMContentLoaded", read, { once: true }));
  }
  const kept = document.getElementById(START_SCRIPT_ID);
  if (!kept) return;
  const script = document.createElement("script");
  // The program's content security policy names this text by its digest.
  script.textContent = kept.textContent;
  document.head.append(script);
  // The script has run (and read what the element names); its copy is not needed again.
  kept.remove();
});
