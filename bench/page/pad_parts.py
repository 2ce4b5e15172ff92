#!/usr/bin/env python3
"""Where a key's time goes: the pad benchmark of page_bench.py with each key
split into parts, in both editors (the pad's and the bare one), to find what
the pad adds. A diagnosis, not a figure: it reaches into the editor's
internals (the view behind the content element, the parse state among the
state's values), so it may need adjusting when the editor library changes.

Each key's time is taken as page_bench.py takes it (from the first key-down
listener to the task after the next animation frame); the parts:
  pre       key-down to the start of the editor's update
  upd       the update: the new state (the parse and every state field), then
            the view (plugins, update listeners, the document's DOM)
  mut2raf   the update's end to the first animation-frame callback (tasks
            that ran in between: timers, the page's own renders)
  raf2raf2  the animation-frame callbacks (the editor's measuring)
  raf2tot   the frame's layout and paint, and timers due before the probe's
and, per round, the medians and sums of the parse, the state, the view update,
each plugin's update and the editor's measure. Also the syntax tree's extent
before each round (how far the parse has got).

    bench/page/run.sh is not needed: run under the same wrapper, e.g.
    taskset -c 4-7 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -W ignore bench/page/pad_parts.py pad-lines --rounds 7
PAD_PARTS_WAIT_PARSED=1 waits, before each of the pad's rounds, until its tree covers the text.
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_bench as pb  # noqa: E402

pb.KEY_PROBE = """
    window.__keyTimes = []; window.__keyParts = [];
    const content = document.querySelector('.cm-content');
    let cur = null;
    new MutationObserver(() => { if (cur && cur.mut == null) { cur.mut = performance.now() - cur.start;
        const c = cur; requestAnimationFrame(() => { c.raf2 = performance.now() - c.start; }); } })
      .observe(content, {childList: true, subtree: true, characterData: true, attributes: true});
    window.addEventListener('keydown', () => {
      const start = performance.now();
      const c = cur = {start, mut: null, raf: null, raf2: null};
      requestAnimationFrame(() => { c.raf = performance.now() - start; setTimeout(() => { c.total = performance.now() - start; window.__keyParts.push(c); window.__keyTimes.push(c.total); }, 0); });
    }, true);
    {
      let t = content.cmTile; let view = null;
      for (let x = t; x && !view; x = x.parent) view = x.view ?? null;
      const T = window.__T = {};
      const add = (k, v) => { (T[k] = T[k] || []).push(v); };
      const ls = view.state.values.find((v) => v && v.context && v.tree);
      const proto = Object.getPrototypeOf(ls); const apply = proto.apply;
      let inUpdate = false;
      proto.apply = function (tr) { const a = performance.now(); const r = apply.call(this, tr); if (inUpdate) add('parse', performance.now() - a); return r; };
      const upd = view.update.bind(view);
      view.update = (trs) => {
        inUpdate = true;
        const a = performance.now(); for (const tr of trs) tr.state; const b = performance.now();
        inUpdate = false;
        for (const p of view.plugins) {
          const v = p.value; if (!v || !v.update || v.__wrapped) continue;
          const name = (v.constructor && v.constructor.name) || 'anon'; const f = v.update;
          v.update = function (u) { const x = performance.now(); const r = f.call(this, u); add('plugin ' + view.plugins.indexOf(p) + ' ' + name + ' ' + Object.keys(v).slice(0, 4).join(','), performance.now() - x); return r; };
          v.__wrapped = true;
        }
        upd(trs); const c = performance.now();
        if (trs.some((t) => t.docChanged)) { add('state', b - a); add('viewupdate', c - b); if (cur) { cur.u0 = a - cur.start; cur.u1 = c - cur.start; } }
      };
      // The update listeners, each timed (the facet's array is the one the view reads on each update).
      try {
        const listeners = view.state.facet(view.constructor.updateListener);
        listeners.forEach((f, i) => { listeners[i] = (u) => { const x = performance.now(); f(u); if (u.docChanged) add('listener ' + i, performance.now() - x); }; });
      } catch (e) { add('listeners not timed', 0); }
      const meas = view.measure.bind(view);
      view.measure = (f) => { const a = performance.now(); meas(f); add('measure', performance.now() - a); };
    }
    return true;"""
TREE = """
  let t = document.querySelector(".cm-content").cmTile; let view = null;
  for (let x = t; x && !view; x = x.parent) view = x.view ?? null;
  const ls = view.state.values.find((v) => v && v.context && v.tree);
  return { doc: view.state.doc.length, tree: ls.tree.length, treeLen: ls.context.treeLen, frags: ls.context.fragments.map(f => [f.from, f.to, f.openStart, f.openEnd]), vp: [view.viewport.from, view.viewport.to] };"""
measured_keys = pb.type_keys
def type_keys(p, keys, pause):
    if os.environ.get("PAD_PARTS_WAIT_PARSED") and p.script("return !!window.__murrelet"):
        for _ in range(120):
            t = p.script(TREE)
            if t["tree"] >= t["doc"]: break
            time.sleep(0.5)
    print("tree before", str(p.script(TREE))[:300])
    out = measured_keys(p, keys, pause)
    parts = p.script("return window.__keyParts.splice(0);")
    for x in parts:
        if x.get("u0") is not None:
            x["pre"] = x["u0"]; x["upd"] = x["u1"] - x["u0"]; x["u2mut"] = x["mut"] - x["u1"]
        if x.get("raf") is not None and x.get("mut") is not None: x["mut2raf"] = x["raf"] - x["mut"]
        if x.get("raf2") is not None: x["raf2raf2"] = x["raf2"] - x["raf"]; x["raf2tot"] = x["total"] - x["raf2"]
    for name in ("pre", "upd", "u2mut", "mut2raf", "raf2raf2", "raf2tot", "total"):
        vals = [x[name] for x in parts if x.get(name) is not None]
        print(f"  {name:8} median {statistics.median(vals) if vals else float('nan'):7.1f} mean {statistics.mean(vals) if vals else float('nan'):7.2f} ", " ".join(f"{v:.0f}" for v in vals))
    T = p.script("const T = window.__T; const out = {}; for (const k in T) { out[k] = T[k].slice(); T[k].length = 0; } return out;")
    for k, v in sorted(T.items()):
        if v: print(f"  {k:40} n={len(v):3} median {statistics.median(v):6.2f} sum {sum(v):7.1f}")
    return out
pb.type_keys = type_keys

if __name__ == "__main__":
    sys.argv = ["page_bench.py"] + sys.argv[1:]
    sys.exit(pb.main())
