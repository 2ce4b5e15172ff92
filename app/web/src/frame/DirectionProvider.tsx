import { createContext, useContext, type ReactNode } from "react";
import { DirectionProvider as PrimitivesDirection } from "@radix-ui/react-direction";
import { useTranslation } from "react-i18next";
import { languageDirection, type Direction } from "../i18n/languages";

const DirectionContext = createContext<Direction>("ltr");

export function useDirection(): Direction {
  return useContext(DirectionContext);
}

/** Gives every component the interface language's direction and follows language changes. */
export function DirectionProvider({ children }: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const direction = languageDirection(i18n.language);
  return (
    <DirectionContext.Provider value={direction}>
      <PrimitivesDirection dir={direction}>{children}</PrimitivesDirection>
    </DirectionContext.Provider>
  );
}
