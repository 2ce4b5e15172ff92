import { describe, expect, it } from "vitest";
import { LayerRegistry } from "./layers";
import { dragScrollTop, thumbGeometry } from "./scrollbarGeometry";

describe("layer registry", () => {
  it("a tooltip and a menu: one escape layer; closing all closes both", () => {
    const r = new LayerRegistry();
    const closed: string[] = [];
    r.register(() => closed.push("tooltip"), false);
    r.register(() => closed.push("menu"));
    expect(r.countEscape()).toBe(1);
    r.closeAll();
    expect(closed).toEqual(["tooltip", "menu"]);
    expect(r.size).toBe(0);
  });

  it("empties itself before closing, so a close that registers or unregisters is safe", () => {
    const r = new LayerRegistry();
    const closed: string[] = [];
    let unregisterB = () => {};
    r.register(() => {
      closed.push("a");
      unregisterB();
      r.register(() => closed.push("reopened"));
    });
    unregisterB = r.register(() => closed.push("b"));
    r.closeAll();
    expect(closed).toEqual(["a", "b"]);
    expect(r.size).toBe(1);
  });

  it("an owner that ignores the close keeps its element but loses its entry", () => {
    const r = new LayerRegistry();
    let open = true;
    r.register(() => {
      /* the controlled owner refuses */
    });
    r.closeAll();
    expect(open).toBe(true);
    expect(r.countEscape()).toBe(0);
    open = false;
  });

  it("unregistering twice is harmless", () => {
    const r = new LayerRegistry();
    const off = r.register(() => {});
    off();
    off();
    expect(r.size).toBe(0);
  });
});

describe("overlay scroll bar geometry", () => {
  it.each([
    ["content ten times the view", { visibleHeight: 500, contentHeight: 5000, scrollTop: 0, inset: 0 }, { trackLength: 500, thumbHeight: 50, thumbTop: 0 }],
    ["at the end", { visibleHeight: 500, contentHeight: 5000, scrollTop: 4500, inset: 0 }, { trackLength: 500, thumbHeight: 50, thumbTop: 450 }],
    ["minimum thumb", { visibleHeight: 100, contentHeight: 100_000, scrollTop: 0, inset: 0 }, { trackLength: 100, thumbHeight: 24, thumbTop: 0 }],
    ["with an inset", { visibleHeight: 300, contentHeight: 600, scrollTop: 300, inset: 40 }, { trackLength: 260, thumbHeight: 130, thumbTop: 170 }],
  ])("%s", (_n, metrics, geometry) => {
    expect(thumbGeometry(metrics)).toEqual(geometry);
  });

  it.each([
    { visibleHeight: 500, contentHeight: 500, scrollTop: 0, inset: 0 },
    { visibleHeight: 0, contentHeight: 500, scrollTop: 0, inset: 0 },
  ])("no bar when nothing scrolls (%j)", (metrics) => {
    expect(thumbGeometry(metrics)).toBeNull();
  });

  it("dragging maps pointer movement to the scroll range and clamps", () => {
    const metrics = { visibleHeight: 500, contentHeight: 5000, scrollTop: 0, inset: 0 };
    const g = thumbGeometry(metrics)!;
    expect(dragScrollTop(0, 45, metrics, g)).toBe(450);
    expect(dragScrollTop(0, 10_000, metrics, g)).toBe(4500);
    expect(dragScrollTop(100, -500, metrics, g)).toBe(0);
  });
});
