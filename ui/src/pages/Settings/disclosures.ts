// The five paragraphs of the Disclosures tab, in order.
export const DISCLOSURES: readonly string[] = Object.freeze([
  'lodestone is software for charting, market analysis and routing orders to your own connected brokerage account. It is not a broker-dealer, an exchange or a registered investment adviser; it holds no funds or securities, executes no trades itself and gives no investment, legal or tax advice.',
  'Everything shown in lodestone is for information and education only and is not a recommendation, a solicitation or an offer to buy or sell anything. You alone are responsible for your trading decisions.',
  'Trading involves substantial risk of loss and is not suitable for everyone. With margin and leveraged products such as options and futures you can lose more than you deposit. Past, hypothetical or backtested results do not guarantee future results.',
  'Market data may be delayed, inaccurate or incomplete and is provided as is. Response and execution times depend on factors outside lodestone’s control, and lodestone is not liable for losses arising from data errors, delays, outages or order-routing issues.',
  'Orders sent through a connected brokerage are executed by that broker under its own terms and disclosures, which you should review. When unsure, consult a qualified financial professional.',
]);
