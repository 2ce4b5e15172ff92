// The interface kit mounted on its own, for the Chromium tests of its layers.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { closeAllLayers, countEscapeLayers } from "../../src/kit/layers";
import { Tooltip, TooltipProvider } from "../../src/kit/Tooltip";
import { Menu, MenuContent, MenuItem, MenuTrigger, ContextMenu, ContextMenuContent } from "../../src/kit/Menu";
import { Popover, PopoverContent, PopoverTrigger } from "../../src/kit/Popover";
import { Select, SelectContent, SelectItem, SelectTrigger } from "../../src/kit/Select";
import { Button } from "../../src/kit/Button";
import "../../src/style/tokens.css";
import "../../src/style/index.css";

declare global {
  interface Window {
    kit: { countEscapeLayers: () => number; closeAllLayers: () => void };
  }
}
window.kit = { countEscapeLayers, closeAllLayers };

function Stubborn() {
  // A controlled popover whose owner refuses to close.
  const [open, setOpen] = useState(false);
  return (
    <Popover open={open} onOpenChange={(next) => next && setOpen(true)}>
      <PopoverTrigger asChild>
        <Button variant="outline">stubborn</Button>
      </PopoverTrigger>
      <PopoverContent>stubborn content</PopoverContent>
    </Popover>
  );
}

function App() {
  const [value, setValue] = useState("a");
  return (
    <TooltipProvider delayMs={500}>
      <div style={{ padding: 40, display: "flex", gap: 12 }}>
        <Tooltip content="tip">
          <Button variant="icon" aria-label="with tooltip">
            ?
          </Button>
        </Tooltip>
        <Menu>
          <MenuTrigger asChild>
            <Button variant="outline">menu</Button>
          </MenuTrigger>
          <MenuContent>
            <MenuItem>one</MenuItem>
            <MenuItem>two</MenuItem>
          </MenuContent>
        </Menu>
        <Stubborn />
        <Select value={value} onValueChange={setValue}>
          <SelectTrigger aria-label="choice" />
          <SelectContent position="popper">
            <SelectItem value="a">Alpha</SelectItem>
            <SelectItem value="b">Beta</SelectItem>
          </SelectContent>
        </Select>
      </div>
      <ContextMenu content={<ContextMenuContent><MenuItem>context item</MenuItem></ContextMenuContent>}>
        <div className="context-area" style={{ width: 200, height: 100, margin: 40, border: "1px solid" }}>
          right-click here
        </div>
      </ContextMenu>
    </TooltipProvider>
  );
}

createRoot(document.getElementById("root")!).render(<App />);
