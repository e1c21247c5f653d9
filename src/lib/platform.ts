/** A platform's name as the user reads it. */
export function platformName(platform: string): string {
  return platform === "windows" ? "Windows" : "macOS";
}
