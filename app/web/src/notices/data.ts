export interface ModelNotice {
  purpose: "speech" | "repair";
  name: string;
  version: string;
  licenceId: string;
  attribution: string;
}

export interface PackageNotice {
  name: string;
  version: string;
  ecosystem: string;
  conservative: boolean;
}

export interface LicenceGroup {
  licenceIds: string[];
  text: string;
  packages: PackageNotice[];
}

export interface NoticesData {
  generatedAt: string;
  model: ModelNotice[];
  groups: LicenceGroup[];
}

/** Loaded only when the screen opens. */
export async function loadNotices(): Promise<NoticesData> {
  const module = await import("virtual:notices");
  return module.default as NoticesData;
}
