// Tables of the languages other than English ship as separate modules and
// load on demand, one module per language and namespace.
import { i18n } from "./current";
import { isSupported, type LanguageCode } from "./languages";
import { NAMESPACES } from "./namespaces";

type TableModule = { default: Record<string, unknown> };
export type TableImporter = (language: string, namespace: string) => Promise<Record<string, unknown>>;

const modules = import.meta.glob<TableModule>("./locales/*/*.json");

export const importBundledTable: TableImporter = async (language, namespace) => {
  const load = modules[`./locales/${language}/${namespace}.json`];
  if (!load) throw new Error(`no table ${language}/${namespace}`);
  return (await load()).default;
};

const loaded = new Set<string>(["en"]);
const loading = new Map<string, Promise<void>>();
let importer: TableImporter = importBundledTable;

/** Tests swap the source of tables. */
export function setTableImporter(next: TableImporter): void {
  importer = next;
}

export function isLoaded(language: string): boolean {
  return loaded.has(language);
}

/** Forget every loaded language but English (tests). */
export function resetLoadedLanguages(): void {
  loaded.clear();
  loaded.add("en");
  loading.clear();
}

export function loadLanguage(language: LanguageCode | string): Promise<void> {
  if (language === "en" || !isSupported(language) || loaded.has(language)) return Promise.resolve();
  const running = loading.get(language);
  if (running) return running;
  const promise = (async () => {
    try {
      await Promise.all(
        NAMESPACES.map(async (namespace) => {
          let table: Record<string, unknown>;
          try {
            table = await importer(language, namespace);
          } catch {
            console.warn(`could not load ${language}/${namespace}`);
            return;
          }
          // Deep merge, never overwriting what is there already.
          i18n.addResourceBundle(language, namespace, table, true, false);
        }),
      );
    } catch (error) {
      console.warn(`could not load the ${language} interface`, error);
    } finally {
      loaded.add(language);
      loading.delete(language);
    }
  })();
  loading.set(language, promise);
  return promise;
}
