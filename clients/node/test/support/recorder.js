// Keeps every exchange a helper of the tests had, so that the suite can check them all
// against the schemas at its end.
export function recorder() {
  const exchanges = [];
  return {
    exchanges,
    onExchange(request, reply) {
      // The one request the tests send malformed on purpose is not held to the request schema.
      const checkRequest = !(request.op === 'grab' && request.sizes.length === 0);
      exchanges.push({ request, reply, checkRequest });
    },
  };
}
