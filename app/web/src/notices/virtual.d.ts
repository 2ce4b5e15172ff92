declare module "virtual:notices" {
  const data: unknown;
  export default data;
}
