import { createInstallerService, detectPlatform, type InstallerService } from "./installer";
import { serverApi, type ServerApi } from "./serverApi";

export interface Services {
  auth: ServerApi["auth"];
  activity: ServerApi["activity"];
  product: ServerApi["product"];
  download: ServerApi["download"];
  installer: InstallerService;
}

function build(): Services {
  const api = serverApi(__SERVER_ORIGIN__);
  const installer = createInstallerService({ download: api.download, product: api.product, platform: detectPlatform() });
  return { auth: api.auth, activity: api.activity, product: api.product, download: api.download, installer };
}

/** The one service set, built when the page's script starts. */
export const services: Services = build();
