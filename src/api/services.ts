import { serverApi, type ServerApi } from "./serverApi";

export interface Services {
  auth: ServerApi["auth"];
  activity: ServerApi["activity"];
  product: ServerApi["product"];
  download: ServerApi["download"];
}

function build(): Services {
  const api = serverApi(__SERVER_ORIGIN__);
  return { auth: api.auth, activity: api.activity, product: api.product, download: api.download };
}

/** The one service set, built when the page's script starts. */
export const services: Services = build();
